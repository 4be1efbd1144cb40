/*
 * Clears secrets with libsodium; a null pointer or zero size does nothing.
 */
#include "securewipe.h"

#include <sodium.h>

void SecureWipe(void* data, std::size_t size)
{
    if (data && size)
        sodium_memzero(data, size);
}
