/*
 * Reads the MBAP header at the buffer's start to tell whether a whole frame has arrived, its byte
 * count, and whether it is a Modbus request. Too few bytes for the header, or for the length it
 * promises, leave it Incomplete.
 */
#include "modbus/modbusframe.h"

namespace qta::modbus {

TFrame nextFrame(const std::uint8_t* data, std::size_t size) {
    TFrame f;
    if (size < 6)
        return f;
    const int length = (data[4] << 8) | data[5]; // unit identifier and PDU
    if (length < 2) {
        f.kind = TFrame::Broken;
        f.reason = QStringLiteral("pole długości %1 (co najmniej 2)").arg(length);
        return f;
    }
    // Length 255 exceeds 1 + 253 = 254, so the frame is Broken.
    if (length > 1 + kMaxPdu) {
        f.kind = TFrame::Broken;
        f.reason = QStringLiteral("pole długości %1 (ramka dłuższa niż %2 bajty danych)")
                       .arg(length)
                       .arg(kMaxPdu);
        return f;
    }
    if (size < std::size_t(6 + length))
        return f;
    f.length = 6 + length;
    const int protocol = (data[2] << 8) | data[3];
    f.kind = protocol == 0 ? TFrame::Request : TFrame::Foreign;
    return f;
}

} // namespace qta::modbus
