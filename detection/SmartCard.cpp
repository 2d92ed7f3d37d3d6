#include "detection/SmartCard.h"

#include <cstring>
#include <sstream>
#include <vector>

#include <reader.h>
#include <winscard.h>

namespace velko::detection {
namespace {

// The group of every reader, as a multi-string.
const char kAllReaders[] = "SCard$AllReaders\0";

// Each service handle owns what the service gave it and gives it back when it
// goes, so a callback that throws leaks nothing.
class Context {
public:
    Context() {
        const LONG rv = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &handle_);
        if (rv != SCARD_S_SUCCESS)
            throw SmartCardException("Unable to establish context for Smart Card", static_cast<std::uint32_t>(rv));
    }
    ~Context() { SCardReleaseContext(handle_); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    SCARDCONTEXT get() const { return handle_; }

private:
    SCARDCONTEXT handle_ = 0;
};

// A buffer the service allocated (SCARD_AUTOALLOCATE).
class ServiceMemory {
public:
    explicit ServiceMemory(SCARDCONTEXT context) : context_(context) {}
    ~ServiceMemory() {
        if (data_) SCardFreeMemory(context_, data_);
    }
    ServiceMemory(const ServiceMemory&) = delete;
    ServiceMemory& operator=(const ServiceMemory&) = delete;
    // Where the service writes the buffer's address.
    LPVOID target() { return &data_; }
    const unsigned char* bytes() const { return static_cast<const unsigned char*>(data_); }
    const char* text() const { return static_cast<const char*>(data_); }

private:
    SCARDCONTEXT context_;
    void* data_ = nullptr;
};

class Card {
public:
    Card(SCARDCONTEXT context, const char* reader) {
        DWORD protocol = 0;
        connected_ = SCardConnect(context, reader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                                  &handle_, &protocol) == SCARD_S_SUCCESS;
    }
    ~Card() { disconnect(); }
    Card(const Card&) = delete;
    Card& operator=(const Card&) = delete;

    bool connected() const { return connected_; }
    SCARDHANDLE get() const { return handle_; }
    void disconnect() {
        if (connected_) SCardDisconnect(handle_, SCARD_LEAVE_CARD);
        connected_ = false;
    }

private:
    SCARDHANDLE handle_ = 0;
    bool connected_ = false;
};

// The attribute's bytes; nothing when the card or its driver will not say.
bool readAttribute(SCARDCONTEXT context, SCARDHANDLE card, DWORD id, std::vector<unsigned char>& out) {
    ServiceMemory buffer(context);
    DWORD length = SCARD_AUTOALLOCATE;
    if (SCardGetAttrib(card, id, static_cast<LPBYTE>(buffer.target()), &length) != SCARD_S_SUCCESS) return false;
    out.assign(buffer.bytes(), buffer.bytes() + length);
    return true;
}

// Some reader drivers (the virtual one among them) answer no attributes; the
// card status carries the ATR all the same.
bool readStatusAtr(SCARDHANDLE card, std::vector<unsigned char>& out) {
    unsigned char atr[MAX_ATR_SIZE];
    DWORD atrLength = sizeof atr;
    DWORD state = 0, protocol = 0;
    if (SCardStatus(card, nullptr, nullptr, &state, &protocol, atr, &atrLength) != SCARD_S_SUCCESS) return false;
    out.assign(atr, atr + atrLength);
    return true;
}

std::wstring latin1(const std::vector<unsigned char>& bytes) {
    return std::wstring(bytes.begin(), bytes.end());
}

}  // namespace

SmartCardException::SmartCardException(const std::string& text, std::uint32_t code) {
    std::ostringstream message;
    message << "[SmartCard] " << text << " (Error Code: 0x" << std::hex << code << ")";
    message_ = message.str();
}

std::wstring atrText(const unsigned char* bytes, std::size_t size) {
    static const wchar_t digits[] = L"0123456789abcdef";
    std::wstring text;
    for (std::size_t i = 0; i < size; ++i) {
        if (i > 0) text.push_back(L' ');
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0F]);
    }
    return text;
}

void forEachSmartCard(const std::function<bool(SmartCardInfo&)>& callback) {
    unsigned cards = 0;
    {
        Context context;
        ServiceMemory readers(context.get());
        DWORD length = SCARD_AUTOALLOCATE;
        const LONG rv = SCardListReaders(context.get(), kAllReaders, static_cast<LPSTR>(readers.target()),
                                         &length);
        if (rv == static_cast<LONG>(SCARD_E_NO_READERS_AVAILABLE)) return;
        if (rv != SCARD_S_SUCCESS)
            throw SmartCardException("Failed SCardListReaders", static_cast<std::uint32_t>(rv));

        // A multi-string: names ended by NUL, the list by an empty name. The
        // length bounds the walk in case the service's list is not closed.
        const char* names = readers.text();
        for (std::size_t offset = 0; names && offset < length && names[offset] != '\0';) {
            const char* reader = names + offset;
            offset += ::strnlen(reader, length - offset) + 1;

            Card card(context.get(), reader);
            if (!card.connected()) continue;  // no card, or one held exclusively
            ++cards;
            SmartCardInfo info;
            std::vector<unsigned char> bytes;
            if (readAttribute(context.get(), card.get(), SCARD_ATTR_ATR_STRING, bytes) ||
                readStatusAtr(card.get(), bytes))
                info.atr = atrText(bytes.data(), bytes.size());
            bytes.clear();
            if (readAttribute(context.get(), card.get(), SCARD_ATTR_VENDOR_NAME, bytes)) info.vendorName = latin1(bytes);
            card.disconnect();
            if (!callback(info)) break;
        }
    }
    if (cards > 1) throw MoreThanOneSmartCardConnectedException();
}

}  // namespace velko::detection
