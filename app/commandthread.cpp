/*
 * Cuts the newly added tail off the status text and emits it as a byte array of its own, so a
 * queued slot does not depend on the caller's string.
 */
#include "app/commandthread.h"

#include <algorithm>

void CQueuedStatusPane::StatusAppended(const std::string& csStatus, std::size_t appendedFrom)
{
    // An offset past the end gives an empty tail; unclamped, the size below would wrap around.
    if (appendedFrom > csStatus.size())
        appendedFrom = csStatus.size();
    const bool bAfterCr = appendedFrom > 0 && csStatus[appendedFrom - 1] == '\r';
    emit Appended(QByteArray(csStatus.data() + appendedFrom, static_cast<qsizetype>(csStatus.size() - appendedFrom)),
                  bAfterCr);
}

void CQueuedStatusPane::ProgressAppended(const std::string& csStatus, std::size_t appendedFrom)
{
    appendedFrom = std::min(appendedFrom, csStatus.size());
    emit Progress(QByteArray(csStatus.data() + appendedFrom, static_cast<qsizetype>(csStatus.size() - appendedFrom)));
}
