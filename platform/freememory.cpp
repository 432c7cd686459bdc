#include "freememory.h"

#include <cstdlib> // tells which C library this is
#if defined(__GLIBC__)
#include <malloc.h>
#endif

void releasefreememory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}
