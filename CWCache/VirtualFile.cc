/*
 * Opens a table file in a remembered mode and gathers scattered byte ranges of it into one packed
 * buffer. The gathering walks the list once, reading close neighbours together through a scratch
 * buffer and lone ranges straight into the destination. Both routes go through one checked read,
 * which records the step under way for the error handler.
 */
#include "CWCache/VirtualFile.h"

namespace Brenmoor::CWCache {

bool CVirtualFile::OpenStep(const char* mode) {
    m_mode = mode;
    // The mode is kept even when the open fails; only the flag tells the outcome.
    m_open = Open(m_path.c_str(), mode) ? TRUE : FALSE;
    return m_open != FALSE;
}

}  // namespace Brenmoor::CWCache

#include <algorithm>
#include <vector>

#include "CWCache/Failure.h"
#include "CWCache/Field.h"
#include "Plinth/cwtry"

namespace Brenmoor::CWCache {

namespace {

// `step` is a reference, so the caller's catch still sees which operation was under way when this
// throws.
void ReadExactly(CVirtualFile& file, long long offset, void* buffer, LONG length,
                 const char*& step) {
    if (length <= 0) return;
    step = "Seek";
    // Seek takes a LONG, so a larger offset is refused before the cast could wrap it.
    if (offset < 0 || offset > 0x7FFFFFFF || !file.Seek(static_cast<LONG>(offset))) CWC_THROW("Seek Failed");
    step = "Read";
    LONG got = 0;
    if (!file.Read(buffer, length, &got) || got != length) CWC_THROW("Read Error");
}

}  // namespace

bool BulkSeekRead(CVirtualFile& file, const SeekPair* seekList, LONG count, CMemBuffer* destination) {
    const char* step = nullptr;
    try {
        if (destination == nullptr) return false;
        long long written = 0;
        std::vector<std::uint8_t> scratch;
        for (LONG i = 0; i < count;) {
            const SeekPair& pair = seekList[i];
            // A negative length further on ends the group before it, so it becomes a first pair
            // and is caught here.
            if (pair.length < 0 || written + pair.length > destination->GetSize())
                CWC_THROW("Invalid pointer");
            LONG j = i + 1;
            if (pair.length <= 4096) {
                while (j < count && seekList[j].length >= 0 && seekList[j].offset >= pair.offset &&
                       static_cast<long long>(seekList[j].offset) + seekList[j].length <=
                           static_cast<long long>(pair.offset) + 4096)
                    ++j;
            }
            // Pairs longer than 4096 bytes also come this way, as they never gather neighbours.
            if (j - i < 2) {
                ReadExactly(file, pair.offset, destination->GetData() + written, pair.length, step);
                written += pair.length;
                ++i;
                continue;
            }
            long long end = 0;
            // Ends need not ascend: (100,50), (300,20), (200,10) give end 320, hence one read of
            // 220 bytes.
            for (LONG k = i; k < j; ++k)
                end =
                    std::max(end, static_cast<long long>(seekList[k].offset) + seekList[k].length);
            scratch.resize(static_cast<size_t>(end - pair.offset));
            ReadExactly(file, pair.offset, scratch.data(), static_cast<LONG>(scratch.size()), step);
            step = "Copy";
            for (LONG k = i; k < j; ++k) {
                if (seekList[k].length <= 0) continue;
                if (written + seekList[k].length > destination->GetSize())
                    CWC_THROW("Invalid pointer");
                step = "MemCopy";
                MemCopy(destination->GetData() + written,
                        scratch.data() + (seekList[k].offset - pair.offset), seekList[k].length);
                // Advances in list order, so gaps between ranges are dropped and overlapping
                // ranges are copied twice.
                written += seekList[k].length;
            }
            i = j;
        }
        return true;
    }
    CW_CATCH_INNER_STEP("CVirtualFile::BulkSeekRead", step)
}

}  // namespace Brenmoor::CWCache
