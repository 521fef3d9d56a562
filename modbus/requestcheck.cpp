/*
 * Decides from a request PDU alone whether the server answers with a read, an exception or
 * nothing. The read table gives each function its count limit and the size of its space in the
 * image. checkRequest runs the checks in a fixed order, so the first one that fails picks the
 * exception code.
 */
#include "modbus/requestcheck.h"

namespace qta::modbus {

namespace {
std::size_t noCoils(const TImage&) { return 0; }
std::size_t discrete(const TImage& im) { return im.discrete.size(); }
std::size_t holding(const TImage& im) { return im.holding.size(); }
std::size_t input(const TImage& im) { return im.input.size(); }

constexpr int kReadLength = 5; // function, address, count
} // namespace

// Coils (function 1) count as a read with a space of size 0. Any coil request that passes the
// count check therefore fails the range check with exception 2.
const TReadFunction kReadFunctions[4] = {
    {1, 2000, noCoils},
    {2, 2000, discrete},
    {3, 125, holding},
    {4, 125, input},
};

TVerdict checkRequest(const std::uint8_t* pdu, int length, const TImage* image) {
    const int function = pdu[0];
    if (function >= 0x80)
        return {TVerdict::Unanswered, 0};
    if (!image)
        return {TVerdict::Exception, kNoUnit};
    const TReadFunction* read = nullptr;
    for (const TReadFunction& r : kReadFunctions)
        if (r.function == function)
            read = &r;
    if (!read)
        return {TVerdict::Exception, kIllegalFunction};
    // Anything else than exactly an address and a count is malformed (and
    // libmodbus would read past it).
    if (length != kReadLength)
        return {TVerdict::Exception, kIllegalValue};
    const int address = pdu[1] << 8 | pdu[2];
    const int count = pdu[3] << 8 | pdu[4];
    if (count < 1 || count > read->maxCount)
        return {TVerdict::Exception, kIllegalValue};
    if (std::size_t(address) + std::size_t(count) > read->size(*image))
        return {TVerdict::Exception, kIllegalAddress};
    return {TVerdict::Read, 0};
}

} // namespace qta::modbus
