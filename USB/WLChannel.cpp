// WLChannel: set-up, listening, accepting and ending.

#include "USB/WLChannel.h"

#include "USB/detail/Assert.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

using dispatch::IOChannel;
using dispatch::IOChannelPtr;
using dispatch::Source;
using dispatch::SourcePtr;
using foundation::ErrorPtr;
using foundation::posixError;

namespace {
// How long a listener that ran out of descriptors waits before it accepts again.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
} // namespace

WLChannel::WLChannel(std::shared_ptr<WLProtocol> protocol) : protocol_(std::move(protocol)) {}

WLChannelPtr WLChannel::channelWithDelegate(std::shared_ptr<WLChannelDelegate> delegate)
{
    return create(WLProtocol::sharedProtocolForQueue(dispatch::mainQueue()), std::move(delegate));
}

WLChannelPtr WLChannel::create(std::shared_ptr<WLProtocol> protocol, std::shared_ptr<WLChannelDelegate> delegate)
{
    // The constructor is private, which rules out make_shared.
    WLChannelPtr channel(new WLChannel(std::move(protocol)));
    // Through setDelegate rather than the member, so that delegateFlags_ is filled in too.
    channel->setDelegate(std::move(delegate));
    return channel;
}

// Without a delegate the flags stay 0: until setDelegate is called, such a channel reports no end
// and, when listening, closes the connections it accepts.
WLChannelPtr WLChannel::create(std::shared_ptr<WLProtocol> protocol)
{
    return WLChannelPtr(new WLChannel(std::move(protocol)));
}

WLChannelPtr WLChannel::create()
{
    return create(WLProtocol::sharedProtocolForQueue(dispatch::mainQueue()));
}

void WLChannel::setDelegate(std::shared_ptr<WLChannelDelegate> delegate)
{
    delegate_ = std::move(delegate);
    // Cleared first so that no bit of an earlier delegate survives. A set bit is what lets other
    // methods dereference delegate_ and cast it by reference, which would throw for a delegate
    // lacking the interface.
    delegateFlags_ = 0;
    if (!delegate_)
        return;
    if (dynamic_cast<WLChannelDelegateShouldAcceptFrame*>(delegate_.get()))
        delegateFlags_ |= kDelegateFlagShouldAcceptFrame;
    if (dynamic_cast<WLChannelDelegateDidEnd*>(delegate_.get()))
        delegateFlags_ |= kDelegateFlagDidEnd;
    if (dynamic_cast<WLChannelDelegateDidAcceptConnection*>(delegate_.get()))
        delegateFlags_ |= kDelegateFlagDidAcceptConnection;
}

std::shared_ptr<WLProtocol> WLChannel::protocol() const
{
    // The copy is made under the lock, so the caller's protocol stays alive even if setProtocol
    // replaces it straight afterwards.
    std::lock_guard lock(protocolLock_);
    return protocol_;
}

void WLChannel::setProtocol(std::shared_ptr<WLProtocol> protocol)
{
    std::lock_guard lock(protocolLock_);
    protocol_ = std::move(protocol);
}

void WLChannel::listenOnPort(std::uint16_t port, std::uint32_t IPv4Address, Callback callback)
{
    const auto report = [&callback](ErrorPtr error) {
        if (callback)
            callback(std::move(error));
    };
    // The state changes only at the end of this method, so a failed socket, bind or listen leaves
    // the channel in state none and the call can be repeated.
    if (connState_ != kConnStateNone)
        return report(posixError(EPERM));
    WL_ASSERT(dispatchObj_source_ == nullptr);

    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd == -1)
        return report(posixError(errno));

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(IPv4Address);
    const int on = 1;
    // The chain stops at the first failure, so errno belongs to that call; it is saved before
    // close() can overwrite it. The socket must be non-blocking because acceptPendingConnections
    // may call accept until it fails, which would otherwise stall the queue.
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == -1 || ::fcntl(fd, F_SETFL, O_NONBLOCK) == -1
        || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == -1 || ::listen(fd, 512) == -1) {
        const int error = errno;
        ::close(fd);
        return report(posixError(error));
    }

    SourcePtr source = Source::createRead(fd, protocol()->queue());
    setDispatchSource(source);
    auto self = shared_from_this();
    source->setEventHandler([self, fd] { self->acceptPendingConnections(fd); });
    source->setCancelHandler([self, fd] {
        // Since setDispatchSource would set the state to none, the member is reset here instead. A
        // listener that has ended therefore refuses another listenOnPort with EPERM.
        self->dispatchObj_source_.reset();  // directly: the state stays listening
        ::close(fd);
        self->reportEnd(self->endError_);
    });
    source->resume();
    connState_ = kConnStateListening;
    report(nullptr);
}

void WLChannel::acceptPendingConnections(int serverSocketFD)
{
    // At most as many accepts as the source counts pending (no bound for 0);
    // after a failure the rest wait for the next event.
    const std::size_t pending = dispatchObj_source_ ? dispatchObj_source_->data() : 0;
    // With 3 pending, the loop leaves after the third successful accept without trying a fourth.
    // With 0, it runs until an accept returns false.
    for (std::size_t calls = 1; acceptIncomingConnection(serverSocketFD); ++calls) {
        if (pending != 0 && calls >= pending)
            break;
    }
}

bool WLChannel::acceptIncomingConnection(int serverSocketFD)
{
    sockaddr_in address{};
    socklen_t addressLength = sizeof address;
    const int fd = ::accept(serverSocketFD, reinterpret_cast<sockaddr*>(&address), &addressLength);
    if (fd == -1) {
        const int error = errno;
        if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
            // The connection stays pending and would raise the next event at
            // once: pause for a moment instead of spinning, and say so once
            // until an accept succeeds again.
            if (!acceptStarved_)
                std::perror("accept()");
            acceptStarved_ = true;
            pauseListening();
            return false;
        }
        std::perror("accept()");
        return false;
    }
    acceptStarved_ = false;
    // Linux has no SO_NOSIGPIPE: the stream's writes pass MSG_NOSIGNAL instead,
    // so a write to a closed peer ends as a write error, not a signal.
    if (::fcntl(fd, F_SETFL, O_NONBLOCK) == -1) {
        std::perror("fcntl(.. O_NONBLOCK)");
        ::close(fd);
        return false;
    }
    if (!(delegateFlags_ & kDelegateFlagDidAcceptConnection)) {
        ::close(fd);
        // Refused but still true: the loop goes on and clears the other pending connections.
        return true;
    }

    // Read once, so the new channel and its stream's queue come from the same protocol even if
    // setProtocol is called meanwhile.
    const auto protocol = this->protocol();
    WLChannelPtr channel = create(protocol, delegate_);
    // Copied before the delegate sees the channel, so limits it sets in its callback are kept.
    channel->limits_ = limits_;
    auto listener = shared_from_this();
    // endError_ is looked up when the cleanup runs, not now: if the stream ends with 0, a reason
    // recorded on the way, such as EMSGSIZE for an oversized frame, is what gets reported. The
    // listener is let go before that report.
    IOChannelPtr stream = IOChannel::createStream(fd, protocol->queue(), [channel, listener, fd](int error) mutable {
        listener.reset();
        ::close(fd);
        channel->reportEnd(error ? posixError(error) : channel->endError_);
    });
    // State and stream are both in place before the delegate is called, because sendFrameOfType
    // refuses a channel lacking either; the delegate can thus send from within its callback.
    channel->setConnState(kConnStateConnected);
    channel->setDispatchChannel(stream);

    // No length field here: the length accept() returned must be that of the
    // IPv4 address it was given room for.
    WL_ASSERT(addressLength == sizeof(sockaddr_in));
    auto peer = WLAddress::create(reinterpret_cast<const sockaddr*>(&address), addressLength);

    dynamic_cast<WLChannelDelegateDidAcceptConnection&>(*delegate_)
        .ioFrameChannelDidAcceptConnection(shared_from_this(), channel, peer);
    channel->startReadingFromConnectedChannel(stream, nullptr);
    return true;
}

void WLChannel::pauseListening()
{
    if (!dispatchObj_source_)
        return;
    // The timer holds its own reference, so this suspend is matched by one resume even if the
    // channel has let go of the source by then.
    SourcePtr source = dispatchObj_source_;
    source->suspend();
    protocol()->queue()->after(kAcceptPause, [source] { source->resume(); });
}

void WLChannel::reportEnd(const ErrorPtr& error)
{
    if (delegateFlags_ & kDelegateFlagDidEnd) {
        dynamic_cast<WLChannelDelegateDidEnd&>(*delegate_).ioFrameChannelDidEndWithError(shared_from_this(), error);
        // Reset only after the call: the listener's cancel handler passes endError_ itself by
        // reference, so clearing it earlier would hand the delegate null.
        endError_.reset();
    }
}

void WLChannel::close()
{
    if ((connState_ == kConnStateConnecting || connState_ == kConnStateConnected) && dispatchObj_channel_) {
        dispatchObj_channel_->close(IOChannel::CloseMode::Stop);
        // Dropping the stream makes it differ from readStream_, which is how endOfRead knows to
        // deliver nothing more. The state falls back to none, so a second close() does nothing;
        // the end is reported by the stream's cleanup.
        setDispatchChannel(nullptr);
    } else if (connState_ == kConnStateListening && dispatchObj_source_) {
        // The source stays attached here; its cancel handler drops it, closes the socket and
        // reports the end.
        dispatchObj_source_->cancel();
    }
}

void WLChannel::cancel()
{
    if ((connState_ == kConnStateConnecting || connState_ == kConnStateConnected) && dispatchObj_channel_) {
        // A local reference, since the member is cleared below while the descriptor check and the
        // timer still need the stream.
        IOChannelPtr stream = dispatchObj_channel_;
        stream->close(IOChannel::CloseMode::Wait);
        setDispatchChannel(nullptr);
        if (stream->descriptor() < 0)
            return;  // nothing was pending
        // A peer that takes nothing more must not hold the end back for ever:
        // writes still pending then are given up, and the end reports the
        // loss. A read still pending is let finish, however long it takes.
        protocol()->queue()->after(limits_.drainTimeout, [weak = weak_from_this(), stream] {
            // By now the stream may have closed, or only a read may be left; neither is a loss, so
            // no error is recorded.
            if (stream->descriptor() < 0 || stream->pendingWriteBytes() == 0)
                return;
            // Recorded before the stop so that the stream's cleanup can find it. An earlier error
            // is kept, as the first cause is the one to report.
            if (auto self = weak.lock(); self && !self->endError_)
                self->endError_ = posixError(ETIMEDOUT);
            stream->close(IOChannel::CloseMode::Stop);
        });
    } else if (connState_ == kConnStateListening && dispatchObj_source_) {
        dispatchObj_source_->cancel();
    }
}

void WLChannel::setDispatchChannel(IOChannelPtr channel)
{
    if (channel == dispatchObj_channel_)
        return;
    // A listening channel cannot take a stream, but clearing is allowed in every state. A stream
    // being replaced is not closed here: startReadingFromConnectedChannel calls close() first.
    WL_ASSERT(!channel || connState_ == kConnStateNone || connState_ == kConnStateConnecting
              || connState_ == kConnStateConnected);
    dispatchObj_channel_ = std::move(channel);
    // None only when both are gone.
    if (!dispatchObj_channel_ && !dispatchObj_source_)
        connState_ = kConnStateNone;
}

void WLChannel::setDispatchSource(SourcePtr source)
{
    if (source == dispatchObj_source_)
        return;
    // The mirror rule: a channel that is connecting or connected cannot take a source.
    WL_ASSERT(!source || connState_ == kConnStateNone || connState_ == kConnStateListening);
    dispatchObj_source_ = std::move(source);
    if (!dispatchObj_channel_ && !dispatchObj_source_)
        connState_ = kConnStateNone;
}

std::string WLChannel::description() const
{
    const char* state = "closed";
    switch (connState_) {
    case kConnStateConnecting: state = "connecting"; break;
    case kConnStateConnected: state = "connected"; break;
    case kConnStateListening: state = "listening"; break;
    default: break;
    }
    // Room enough: with a 64-bit pointer printed as 0x and 16 digits, the longest state,
    // "connecting", gives 43 characters and the NUL. The user info, whose length is unknown, is
    // appended to the string instead.
    char head[64];
    std::snprintf(head, sizeof head, "<WLChannel: %p (%s)", static_cast<const void*>(this), state);
    std::string text = head;
    if (userInfo_)
        text += " " + userInfo_->description();
    return text + ">";
}
