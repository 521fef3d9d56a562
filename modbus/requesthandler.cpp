/*
 * Splits a client's byte stream into frames, checks each request with checkRequest, and has one
 * libmodbus context send the reply on the client's socket. The context is bound to a socket only
 * for one answer and unbound after it, so one handler can serve many clients in turn. serve keeps
 * any partial request at the buffer's front for the next call.
 */
#include "modbus/requesthandler.h"

#include "modbus/modbusframe.h"
#include "modbus/requestcheck.h"

#include <cstring>
#include <modbus/modbus.h>

namespace qta::modbus {

TRequestHandler::TRequestHandler(Lookup lookup)
    : lookup_(std::move(lookup)), ctx_(modbus_new_tcp(nullptr, 0)) {}

TRequestHandler::~TRequestHandler() {
    modbus_set_socket(ctx_, -1);
    modbus_free(ctx_);
}

bool TRequestHandler::answer(const std::uint8_t* frame, int length, int fd) {
    // The header's last byte is passed to lookup as the unit identifier. A null image makes the
    // check choose exception 11.
    const std::shared_ptr<const TImage> image = lookup_(frame[kHeaderLength - 1]);
    const TVerdict verdict =
        checkRequest(frame + kHeaderLength, length - kHeaderLength, image.get());
    if (verdict.kind == TVerdict::Unanswered)
        return true;
    modbus_set_socket(ctx_, fd);
    int rc;
    if (verdict.kind == TVerdict::Exception) {
        // Built from the header and the function code alone.
        rc = modbus_reply_exception(ctx_, frame, unsigned(verdict.code));
    } else {
        // No coils; the rest as the map has them. libmodbus only reads here,
        // a count and an address range checked above.
        auto& im = const_cast<TImage&>(*image);
        // The mapping points straight into the image's vectors. The const_cast is needed because
        // modbus_mapping_t takes non-const pointers.
        modbus_mapping_t mapping{};
        mapping.nb_input_bits = int(im.discrete.size());
        mapping.tab_input_bits = im.discrete.data();
        mapping.nb_input_registers = int(im.input.size());
        mapping.tab_input_registers = im.input.data();
        mapping.nb_registers = int(im.holding.size());
        mapping.tab_registers = im.holding.data();
        rc = modbus_reply(ctx_, frame, length, &mapping);
    }
    modbus_set_socket(ctx_, -1);
    return rc > 0;
}

QString TRequestHandler::serve(std::uint8_t* buffer, std::size_t& used, int fd) {
    std::size_t at = 0;
    QString drop;
    for (;;) {
        const TFrame f = nextFrame(buffer + at, used - at);
        if (f.kind == TFrame::Incomplete)
            break;
        if (f.kind == TFrame::Broken) {
            drop = QStringLiteral("ramka nie do odczytania: %1").arg(f.reason);
            break;
        }
        if (f.kind == TFrame::Request) {
            if (!answer(buffer + at, f.length, fd)) {
                drop = QStringLiteral("klient nie odbiera odpowiedzi");
                break;
            }
        }
        at += std::size_t(f.length);
    }
    // Example: used = 20 with a 12-byte request followed by 8 bytes of the next. After the loop at
    // = 12, the 8 bytes move to the front and used becomes 8.
    std::memmove(buffer, buffer + at, used - at);
    used -= at;
    return drop;
}

} // namespace qta::modbus
