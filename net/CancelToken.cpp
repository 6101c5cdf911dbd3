/*
 * Latches the stop flag atomically, so racing callers emit once.
 */
#include "CancelToken.h"

void CancelToken::cancel()
{
    if (!m_cancelled.exchange(true))
        emit cancelled();
}
