// Any bytes as an iCalendar file: read them, then write every entry read
// back out, the way ReadFile and WriteFile do.
#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/icalmapping.h"

namespace {

class CEncodingSink : public IIcalSink {
public:
    CIcalEncoder m_Encoder;
    std::size_t m_Bytes = 0;

    void OnEvent(GSM_CalendarEntry& entry, std::string block) override
    {
        m_Encoder.AddUsedUidOf(block);
        m_Bytes += m_Encoder.EncodeEvent(entry).size() + NormalizeLineEnds(block).size();
    }
    void OnToDo(GSM_ToDoEntry& entry, std::string block) override
    {
        m_Encoder.AddUsedUidOf(block);
        m_Bytes += m_Encoder.EncodeToDo(entry).size() + NormalizeLineEnds(block).size();
    }
    void OnOther(std::string text) override { m_Bytes += NormalizeLineEnds(text).size(); }
    void OnSkipped(std::string block) override { m_Bytes += NormalizeLineEnds(block).size(); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    CEncodingSink sink;
    ReadIcalText(text, sink);
    return 0;
}
