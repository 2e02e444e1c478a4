/* A decoder library too old for the program: it reports version 24. Used by the
 * tests of the binding's version check. */
#include <stdint.h>

int32_t mpeg_Version(void) { return 24; }
