/*
 * Talks to the usbmuxd daemon over its local socket: openOnQueue() connects, requests go out as
 * tagged property-list packets, and dispatchPacket() hands a reply to the callback waiting under
 * the same tag in responseQueue_. Packets with tag 0 go to the broadcast handler of listen mode,
 * which keeps reading; otherwise reading stops after one packet. The connection also carries raw
 * bytes through sendData() and readFromOffset(), so a raw read must not be mixed with a packet
 * read in progress. State is kept without locks and completions are requested on queue_, so calls
 * belong on that queue.
 */
#include "USB/WLUSBChannel.h"

#include "USB/detail/Assert.h"
#include "USB/detail/UsbmuxPacket.h"
#include "platform/foundation/Bundle.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

const char* const kWLUSBHubErrorDomain = "WLUSBHubError";

using foundation::ErrorPtr;
using foundation::posixError;

namespace {

// "UNIX:/tmp/mux" gives "/tmp/mux"; a value without that prefix is used whole as a path, and an
// unset or empty variable selects the default socket.
std::string daemonSocketPath()
{
    const char* env = std::getenv("USBMUXD_SOCKET_ADDRESS");
    if (!env || !*env)
        return "/var/run/usbmuxd";
    std::string_view address(env);
    if (address.starts_with("UNIX:"))
        address.remove_prefix(5);
    return std::string(address);
}

// Gathers the deliveries of one read of `length` bytes. `done` gets the I/O
// error code and the bytes, fewer than asked when the stream has ended.
void readFully(const dispatch::IOChannelPtr& channel, std::size_t length, const dispatch::QueuePtr& queue,
               std::function<void(int error, dispatch::DataPtr bytes)> done)
{
    // Shared, because the handler may be called for several chunks after this function has
    // returned. Chunks are joined in the order they arrive, and done runs on the final delivery.
    auto gathered = std::make_shared<dispatch::DataPtr>(dispatch::Data::empty());
    channel->read(length, queue, [gathered, done = std::move(done)](bool finished, dispatch::DataPtr chunk, int error) {
        if (chunk && chunk->size())
            *gathered = dispatch::Data::concat(*gathered, chunk);
        if (finished)
            done(error, *gathered);
    });
}

struct ProgramInfo {
    std::optional<plist::Value> name;    // "CFBundleName", unchanged
    std::optional<std::string> version;  // "CFBundleVersion", as text
};

// A real of 2.0 becomes "2" and 1.25 stays "1.25"; true becomes "1". Types outside the listed
// cases give nothing.
std::optional<std::string> describe(const plist::Value* value)
{
    if (!value)
        return std::nullopt;
    switch (value->type()) {
    case plist::Type::String: return value->asString();
    case plist::Type::Integer:
        return value->isUnsigned() ? std::to_string(value->asUInt64()) : std::to_string(value->asInt64());
    case plist::Type::Real: {
        char text[32];
        std::snprintf(text, sizeof text, "%.15g", value->asReal());
        return std::string(text);
    }
    case plist::Type::Boolean: return value->asBool() ? "1" : "0";
    default: return std::nullopt;
    }
}

// Read once per process, when the first request is built.
const ProgramInfo& programInfo()
{
    static const ProgramInfo info = [] {
        ProgramInfo program;
        const foundation::BundlePtr bundle = foundation::Bundle::mainBundle();
        const plist::Value& infoDictionary = bundle->infoDictionary();
        if (const plist::Value* name = infoDictionary.find("CFBundleName"))
            program.name = *name;
        program.version = describe(infoDictionary.find("CFBundleVersion"));
        return program;
    }();
    return info;
}

// A stream that ends early comes back as a short read with code 0, so the readers put this error
// in its place.
ErrorPtr endOfStreamError() { return posixError(ECONNRESET); }

// Calls `callback` on `queue`, or at once when there is none (never opened).
void callLater(const dispatch::QueuePtr& queue, std::function<void()> callback)
{
    if (queue)
        queue->async(std::move(callback));
    else
        callback();
}

} // namespace

std::shared_ptr<WLUSBChannel> WLUSBChannel::create()
{
    return std::shared_ptr<WLUSBChannel>(new WLUSBChannel());
}

WLUSBChannel::~WLUSBChannel() = default;

// Works on a copy of payload; one that is null or not a dictionary is ignored. The program keys
// and MessageType are set last, so they replace entries of the same name, and a version without a
// name is left out.
plist::Value WLUSBChannel::packetDictionaryWithPacketType(const std::string& type, const plist::Value* payload)
{
    plist::Value dict = payload && payload->isDictionary() ? *payload : plist::Value();
    const auto& program = programInfo();
    if (program.name) {
        dict.set("ProgName", *program.name);
        if (program.version)
            dict.set("ClientVersionString", *program.version);
    }
    dict.set("MessageType", type);
    return dict;
}

int WLUSBChannel::fileDescriptor() const
{
    return channel_ ? channel_->descriptor() : -1;
}

// Connects before it returns; on failure it gives false and fills *error when error is not null.
// Until createStream() succeeds, this function owns fd and fail() closes it. From then on the
// channel's end handler closes it, before calling onEnd.
bool WLUSBChannel::openOnQueue(dispatch::QueuePtr queue, ErrorPtr* error, EndHandler onEnd)
{
    WL_ASSERT(queue != nullptr);
    WL_ASSERT(!channel_);  // opened at most once
    queue_ = std::move(queue);

    // code arrives by value, so errno has been saved before close() can change it.
    auto fail = [error](int code, int fd) {
        if (fd >= 0)
            ::close(fd);
        if (error)
            *error = posixError(code);
        return false;
    };

    // Linux has no SO_NOSIGPIPE: the I/O channel writes with MSG_NOSIGNAL.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(errno, -1);

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = daemonSocketPath();
    // Equality is refused too, because the copy below includes the terminating zero: a sun_path of
    // 108 bytes holds at most 107 characters.
    if (path.size() >= sizeof(address.sun_path))
        return fail(ENAMETOOLONG, fd);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
        return fail(errno, fd);

    channel_ = dispatch::IOChannel::createStream(fd, queue_, [fd, onEnd = std::move(onEnd)](int code) {
        ::close(fd);
        if (onEnd)
            onEnd(code ? posixError(code) : nullptr);
    });
    if (!channel_)
        return fail(ENOMEM, fd);
    return true;
}

// The read is scheduled before the request so that sendRequest() finds one in progress and starts
// none. In the other order the first read would carry no broadcast handler, and scheduling the
// second while it was pending would trip the assertion.
void WLUSBChannel::listenWithBroadcastHandler(BroadcastHandler handler, std::function<void(ErrorPtr)> callback)
{
    autoReadPackets_ = true;
    scheduleReadPacketWithBroadcastHandler(std::move(handler));
    auto self = shared_from_this();
    sendRequest(packetDictionaryWithPacketType("Listen", nullptr),
                [self, callback = std::move(callback)](ErrorPtr error, const Dictionary& reply) {
                    if (!callback)
                        return;
                    self->errorFromPlistResponse(reply, &error);
                    callback(error);
                });
}

// Returns false exactly when it stores an error itself, so true also covers an error that was
// already there. The error pointer must not be null. A reply without Number gives code 0; Number 3
// gives code 3 with "connection refused", while an unlisted 5 keeps "Unspecified error".
bool WLUSBChannel::errorFromPlistResponse(const Dictionary& reply, ErrorPtr* error) const
{
    if (*error)  // the reply failed to arrive or to be read: nothing is put in the slot
        return true;
    const plist::Value* number = reply ? reply->find("Number") : nullptr;
    if (!number) {
        *error = foundation::makeError(kWLUSBHubErrorDomain, 0);
        return false;
    }
    // The low 32 bits, as the daemon's unsigned result.
    const auto result = static_cast<std::uint32_t>(number->isUnsigned() ? number->asUInt64()
                                                                         : static_cast<std::uint64_t>(number->asInt64()));
    if (result == 0)
        return true;
    const char* description = "Unspecified error";
    switch (result) {
    case 1: description = "illegal command"; break;
    case 2: description = "unknown device"; break;
    case 3: description = "connection refused"; break;
    case 6: description = "invalid version"; break;
    default: break;
    }
    *error = foundation::makeError(kWLUSBHubErrorDomain, result, description);
    return false;
}

void WLUSBChannel::sendRequest(const plist::Value& request, ResponseCallback callback)
{
    const std::uint32_t tag = nextPacketTag();
    // Entered before the write so that a reply can never overtake the entry;
    // taken out again when the write fails.
    if (!responseQueue_)
        responseQueue_ = std::make_unique<std::map<std::uint32_t, ResponseCallback>>();
    (*responseQueue_)[tag] = std::move(callback);
    auto self = shared_from_this();
    sendPacket(request, tag, [self, tag](ErrorPtr error) {
        if (!error)
            return;
        // A reply or a stream failure may have removed the entry already; its callback must not
        // run a second time.
        auto it = self->responseQueue_->find(tag);
        if (it == self->responseQueue_->end())
            return;
        // Taken out before the call, so the callback may send another request and change the map.
        auto pending = std::move(it->second);
        self->responseQueue_->erase(it);
        pending(error, std::nullopt);
    });
    setNeedsReadingPacket();
}

void WLUSBChannel::setNeedsReadingPacket()
{
    // A read in progress will serve the new request too; starting another would trip the assertion
    // in the scheduler.
    if (!isReadingPackets_)
        scheduleReadPacketWithBroadcastHandler(nullptr);
}

void WLUSBChannel::scheduleReadPacketWithBroadcastHandler(BroadcastHandler handler)
{
    WL_ASSERT(!isReadingPackets_);  // one packet read at a time
    auto self = shared_from_this();
    readPacket([self, handler](ErrorPtr error, const Dictionary& dict, std::uint32_t tag, bool streamFailed) {
        self->dispatchPacket(handler, std::move(error), dict, tag, streamFailed);
    });
}

// Routes one packet: a nonzero tag looks up a waiting request, tag 0 goes to the handler. A failed
// read arrives with tag 0 and an empty dictionary, so a handler must accept an empty dict; it is
// called before the waiting requests hear of the failure.
void WLUSBChannel::dispatchPacket(const BroadcastHandler& handler, ErrorPtr error, const Dictionary& dict,
                                  std::uint32_t tag, bool streamFailed)
{
    bool answered = false;
    if (tag != 0) {
        if (responseQueue_) {
            auto it = responseQueue_->find(tag);
            if (it != responseQueue_->end()) {
                auto pending = std::move(it->second);
                responseQueue_->erase(it);
                answered = true;
                pending(error, dict);
            }
        }
    } else if (handler) {
        handler(dict);
    }

    // Outside listen mode a packet that answers nothing, while a request
    // waits, means the daemon and this client no longer agree on the stream
    // (a device stream may even have begun): the waiting requests fail and
    // the connection ends, rather than wait for a reply that cannot come.
    if (!answered && !streamFailed && !autoReadPackets_ && responseQueue_ && !responseQueue_->empty()) {
        failAwaitingRequests(foundation::makeError(kWLUSBHubErrorDomain, 0, "Unexpected reply"));
        if (channel_)
            channel_->close(dispatch::IOChannel::CloseMode::Stop);
        return;
    }

    if (streamFailed) {
        // Nothing more can be read as packets: whoever still waits for a
        // reply hears of the failure, and the connection ends.
        failAwaitingRequests(error);
        if (channel_)
            channel_->close(dispatch::IOChannel::CloseMode::Stop);
        return;
    }
    // Only listen mode reads on by itself. Otherwise the bytes after a reply stay in the stream
    // for a later read, which may be a raw one.
    if (autoReadPackets_)
        scheduleReadPacketWithBroadcastHandler(handler);
}

void WLUSBChannel::failAwaitingRequests(const ErrorPtr& error)
{
    if (!responseQueue_ || responseQueue_->empty())
        return;
    // The entries are moved out before any callback runs, so a request sent from a callback goes
    // into the emptied map and neither disturbs this loop nor fails with it. Callbacks run in
    // ascending order of tag.
    auto waiting = std::move(*responseQueue_);
    responseQueue_->clear();
    for (auto& entry : waiting)
        entry.second(error, std::nullopt);
}

// Bypasses dispatchPacket(): no waiting request is answered, and a failed read is reported to the
// callback without closing the channel.
void WLUSBChannel::scheduleReadPacketWithCallback(PacketCallback callback)
{
    readPacket([callback = std::move(callback)](ErrorPtr error, const Dictionary& dict, std::uint32_t tag, bool) {
        callback(std::move(error), dict, tag);
    });
}

// A packet on the daemon socket; every field little-endian:
//
//   0        4          8      12     16
//   +--------+----------+------+------+---------------------------+
//   | size   | protocol | type | tag  | payload: size - 16 bytes  |
//   +--------+----------+------+------+---------------------------+
//
// The size field is read first, then the rest of the packet in one read.
void WLUSBChannel::readPacket(PacketReadCallback callback)
{
    WL_ASSERT(channel_ != nullptr);
    // Stays set until the packet is complete or has failed, and is cleared before the callback
    // runs, so the callback may start the next read.
    isReadingPackets_ = true;
    auto self = shared_from_this();
    auto fail = [self, callback](ErrorPtr error) {
        self->isReadingPackets_ = false;
        callback(std::move(error), std::nullopt, 0, true);
    };
    readFully(channel_, usbmux::kSizeFieldLength, queue_, [self, callback, fail](int code, dispatch::DataPtr bytes) {
        if (code)
            return fail(posixError(code));
        if (bytes->size() < usbmux::kSizeFieldLength)
            return fail(endOfStreamError());
        const void* field = nullptr;
        auto mapped = bytes->map(&field, nullptr);
        if (!mapped)
            return fail(posixError(ENOMEM));
        const std::uint32_t size = usbmux::loadLE32(static_cast<const std::uint8_t*>(field));
        // The size counts the whole packet, its own field included: 116 leaves 112 bytes to read,
        // 12 of header and 100 of payload. Less than 16 cannot hold a header, and less than 4
        // would make the subtraction below wrap.
        if (size < usbmux::kHeaderLength)
            return fail(foundation::makeError(kWLUSBHubErrorDomain, 0, "Unexpected package size"));
        const std::size_t rest = size - usbmux::kSizeFieldLength;
        readFully(self->channel_, rest, self->queue_, [self, callback, fail, rest](int code, dispatch::DataPtr bytes) {
            if (code)
                return fail(posixError(code));
            if (bytes->size() < rest)
                return fail(endOfStreamError());
            const void* body = nullptr;
            auto mapped = bytes->map(&body, nullptr);
            if (!mapped)
                return fail(posixError(ENOMEM));
            self->isReadingPackets_ = false;
            // A body that cannot be parsed is reported with streamFailed false: the packet was
            // consumed whole, so the next read still starts at a packet boundary.
            auto packet = usbmux::parsePacketBody(static_cast<const std::uint8_t*>(body), rest);
            callback(std::move(packet.error), packet.dict, packet.tag, false);
        });
    });
}

// The size field includes the header, so a payload of 100 bytes is sent with size 116. The payload
// is copied, so the span need only be valid during the call; the packet buffer is freed through
// the data object.
void WLUSBChannel::sendPacketOfType(std::uint32_t type, std::uint32_t overProtocol, std::uint32_t tag,
                                    std::span<const std::uint8_t> payload, SendCallback callback)
{
    std::uint8_t* packet = usbmux::usbmux_packet_alloc(payload.size());
    usbmux::storeHeader(packet, {static_cast<std::uint32_t>(usbmux::kHeaderLength + payload.size()), overProtocol,
                                 type, tag});
    if (!payload.empty())
        std::memcpy(packet + usbmux::kHeaderLength, payload.data(), payload.size());
    auto data = dispatch::Data::create(packet, usbmux::kHeaderLength + payload.size(), nullptr,
                                       [packet] { usbmux::usbmux_packet_free(packet); });
    sendDispatchData(std::move(data), std::move(callback));
}

void WLUSBChannel::sendPacket(const plist::Value& dict, std::uint32_t tag, SendCallback callback)
{
    // Written as XML: usbmuxd on Linux reads no other form (and sends no
    // reply to a binary request).
    auto bytes = plist::writeXML(dict);
    // Nothing is written in this case. The error reaches the same callback as a failed write,
    // which lets sendRequest() take its entry out again.
    if (!bytes) {
        auto error = foundation::makeError(usbmux::kPropertyListErrorDomain, usbmux::kPropertyListWriteError,
                                           "The property list could not be written.");
        callLater(queue_, [callback, error] { callback(error); });
        return;
    }
    sendPacketOfType(usbmux::kTypePlistMessage, usbmux::kProtocolPlist, tag, *bytes, std::move(callback));
}

// Without a channel the callback gets ENOTCONN inside this call; otherwise it runs on queue_ when
// the write is done.
void WLUSBChannel::sendDispatchData(dispatch::DataPtr data, SendCallback callback)
{
    if (!channel_) {
        if (callback)
            callback(posixError(ENOTCONN));
        return;
    }
    channel_->write(std::move(data), queue_, [callback](bool done, dispatch::DataPtr, int code) {
        if (done && callback)
            callback(code ? posixError(code) : nullptr);
    });
}

void WLUSBChannel::sendData(std::shared_ptr<const plist::Data> data, SendCallback callback)
{
    if (!data) {
        sendDispatchData(dispatch::Data::empty(), std::move(callback));
        return;
    }
    // Pointer and size are taken before data moves into the closure, which then keeps the bytes
    // alive for the data object.
    const auto* bytes = data->data();
    const std::size_t size = data->size();
    sendDispatchData(dispatch::Data::create(bytes, size, nullptr, [keep = std::move(data)] {}), std::move(callback));
}

// A socket has no offsets, so the first argument is unused and reading continues at the current
// position. When the stream ends early the error is null and there are fewer bytes than length, so
// the caller must compare the size.
void WLUSBChannel::readFromOffset(std::int64_t, std::uint64_t length, ReadCallback callback)
{
    if (!channel_) {
        callback(posixError(ENOTCONN), nullptr);
        return;
    }
    readFully(channel_, static_cast<std::size_t>(length), queue_,
              [callback = std::move(callback)](int code, dispatch::DataPtr bytes) {
                  callback(code ? posixError(code) : nullptr, std::move(bytes));
              });
}

// The end is reported through the onEnd handler given to openOnQueue(). channel_ stays set after
// closing, so the object cannot be opened again.
void WLUSBChannel::cancel()
{
    if (channel_)
        channel_->close(dispatch::IOChannel::CloseMode::Wait);
}

void WLUSBChannel::stop()
{
    if (channel_)
        channel_->close(dispatch::IOChannel::CloseMode::Stop);
}
