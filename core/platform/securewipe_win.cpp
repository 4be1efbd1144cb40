/*
 * Clears secrets with the Windows call; null or zero size does nothing.
 */
#include "securewipe.h"

#include <windows.h>

void SecureWipe(void* data, std::size_t size)
{
    if (data && size)
        SecureZeroMemory(data, size);
}
