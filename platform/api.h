/* What every public header of the library starts with: the headers compile
 * as C (C11) and as C++, and the shared library exports what they declare
 * between KOVRA_BEGIN_DECLS and KOVRA_END_DECLS, and nothing else (it is
 * built with -fvisibility=hidden).
 *
 *   KOVRA_BEGIN_DECLS / KOVRA_END_DECLS
 *       around the declarations of the API: C linkage in C++, and exported
 *       from the shared library.
 *   KOVRA_CONST(type, Name, value)
 *       a named constant: a constexpr of that type in C++, an enumeration
 *       constant in C (usable in switch labels and array sizes in both).
 *   KOVRA_ENUM8(Name) { A, B };
 *       an enumeration stored in one byte: in C++ an enum with uint8_t
 *       underneath, in C the type uint8_t and the constants.
 */
#ifndef KOVRA_PLATFORM_API_H
#define KOVRA_PLATFORM_API_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__) || defined(__clang__)
#define KOVRA_EXPORT_PUSH _Pragma("GCC visibility push(default)")
#define KOVRA_EXPORT_POP _Pragma("GCC visibility pop")
#else
#define KOVRA_EXPORT_PUSH
#define KOVRA_EXPORT_POP
#endif

/* KOVRA_ALIGN_MAX: aligned for any type (a buffer that holds an opaque
 * value); KOVRA_NORETURN: a function that does not return; KOVRA_INLINE: a
 * small function defined in the header (constexpr in C++). */
#ifdef __cplusplus
#define KOVRA_ALIGN_MAX alignas(max_align_t)
#define KOVRA_NORETURN [[noreturn]]
#define KOVRA_INLINE constexpr
#else
#define KOVRA_ALIGN_MAX _Alignas(max_align_t)
#define KOVRA_NORETURN _Noreturn
#define KOVRA_INLINE static inline
#endif

#ifdef __cplusplus
#define KOVRA_BEGIN_DECLS extern "C" { KOVRA_EXPORT_PUSH
#define KOVRA_END_DECLS KOVRA_EXPORT_POP }
#define KOVRA_CONST(type, name, value) constexpr type name = (value)
#define KOVRA_ENUM8(name) enum name : uint8_t
#else
#define KOVRA_BEGIN_DECLS KOVRA_EXPORT_PUSH
#define KOVRA_END_DECLS KOVRA_EXPORT_POP
#define KOVRA_CONST(type, name, value) enum { name = (value) }
#define KOVRA_ENUM8(name) \
  typedef uint8_t name;   \
  enum
#endif

#endif
