/* Declarations for native C functions linked into a node script image.
 *
 * iccavr.exe includes this header before every C file, so native code can use
 * these names without an include line of its own.
 *
 * A script calls a native function through its generated wrapper, which
 * receives the node's argument stack: each slot is a py_obj, a type byte
 * (a TC_ code plus TCM_ bits) and a 16-bit value.
 *
 * C types of the declared type words:
 *   int        int16_t
 *   bool       bool_t
 *   str        uint8_t __generic *  (points at the length byte)
 *   byte_list  uint8_t __generic *  (points at the length byte)
 * A str or byte_list result may point into flash (__flash) or RAM; NULL
 * gives None.
 */
#ifndef KIVO_H
#define KIVO_H

#include <stdint.h>
#include <stddef.h>

typedef uint8_t bool_t;

typedef struct {
    uint8_t type;
    int16_t value;
} py_obj;

/* Type codes of the type byte. */
#define TC_NONE      0
#define TC_INT       1
#define TC_STRING    2
#define TC_FUNC      3
#define TC_CFUNC     4
#define TC_BOOL      5
#define TC_TUPLE     6
#define TC_ITER      7
#define TC_BYTE_LIST 8
#define TC_UNBOUND   63

/* Modifier bits of the type byte. */
#define TCM_NVPARAM  32
#define TCM_BLOBOFS  64   /* value is an offset into the image's data blob */
#define TCM_DYNAMIC  128  /* value is a RAM address */

/* Memory qualifiers of the generated wrappers, on avr-gcc's address spaces:
 * __flash is the low 64 KiB of flash; __farflash and __generic are 24-bit
 * pointers that reach all of flash and, for __generic, RAM too (the top bit
 * tells which). avr-gcc reads through these pointers only, so they always
 * point to const data; the macro names the keyword again, which the
 * preprocessor leaves as it is. */
#define __flash const __flash
#define __farflash const __memx
#define __generic const __memx

#endif /* KIVO_H */
