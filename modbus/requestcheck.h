// What the server does with one request before the protocol library sees it:
// every function code, count, length and address is checked here, so that
// libmodbus only ever builds the answer to a read it can answer. (Given a
// count out of range or a function it does not know, libmodbus's reply
// sleeps its response time-out and then throws away whatever the client has
// sent meanwhile: one such request would hold every client and lose the
// sender's next ones.) Pure: no socket.
#pragma once

#include "modbus/registermap.h"

#include <cstddef>
#include <cstdint>

namespace qta::modbus {

struct TVerdict {
    enum Kind {
        Read,       // a read the unit answers: libmodbus builds it
        Exception,  // the exception `code` to the request's function
        Unanswered, // function 0x80-0xff: any answer could pass for another reply
    };
    Kind kind = Read;
    int code = 0;
};

// Exception codes as the protocol numbers them.
constexpr int kIllegalFunction = 1, kIllegalAddress = 2, kIllegalValue = 3, kNoUnit = 11;

// The reads: function, the space it reads (how many addresses the unit has
// there), the most it may ask for in one request. Every other function,
// the writes (5, 6, 15, 16, 22, 23) above all, is refused as a whole.
struct TReadFunction {
    int function;
    int maxCount;
    std::size_t (*size)(const TImage& image);
};
extern const TReadFunction kReadFunctions[4];

// `pdu` (function and data, `length` bytes, at least 1) for `image`, the
// unit's answers (nullptr: no controller has that unit identifier). In the
// order the protocol asks: a function code with the exception bit is never
// answered; then an unknown unit (11, as gateways say), a function that is
// not a read (1), a read's length or count (3), its address range (2).
TVerdict checkRequest(const std::uint8_t* pdu, int length, const TImage* image);

} // namespace qta::modbus
