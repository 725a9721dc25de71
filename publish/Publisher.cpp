/*
 * Publishes readings to an MQTT broker from a background network thread that drives a libmosquitto
 * client by hand, polling its socket together with an eventfd. Publish() formats a reading, pushes
 * it into a MessageQueue and wakes the thread; the thread connects, publishes the retained
 * discovery config and "online", hands the library at most kInFlight readings at a time, and
 * reconnects with doubling delays after a loss. The constructor blocks until the first connection
 * is up or has failed; Finish() asks the thread to drain, publish "offline" and end. The two
 * threads meet only through atomics and Lock/Changed/Stage in Link.
 */
#include "publish/Publisher.h"

#include "publish/Discovery.h"
#include "publish/MessageQueue.h"

#include <mosquitto.h>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Readings handed to the client library at once and not yet acknowledged: as many as it sends
// before waiting for acknowledgements itself (its default of 20), so that its own queue, which
// grows without bound, stays empty and ours decides what is kept.
constexpr std::size_t kInFlight = 20;
// How long the network thread sleeps at most: the library's keep-alive needs a look now and then.
constexpr milliseconds kHousekeeping{1000};

struct ClientDeleter {
    void operator()(mosquitto* client) const { mosquitto_destroy(client); }
};

// The library's global set-up runs once per process, however many publishers are made.
void InitialiseLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// A duration in seconds with one decimal: 1500 ms gives "1.5 s".
std::string SecondsText(Clock::duration duration) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(duration).count());
    return text;
}

// The size passed leaves the last byte of the zeroed buffer untouched, so the name stays
// terminated even when it is cut; the process id keeps two clients on one host apart.
std::string ClientId() {
    char host[64] = {};
    gethostname(host, sizeof host - 1);
    return "velmorant-" + std::string(host) + "-" + std::to_string(getpid());
}

// The library tells OpenSSL's reason only in its log, as "OpenSSL Error[0]: error:0A000086:SSL
// routines::certificate verify failed"; the reason is the part after the last colon.
std::string TlsReason(const std::string& line) {
    // For the sample line above this returns "certificate verify failed"; a line without a colon
    // is returned whole.
    const std::size_t colon = line.rfind(':');
    return colon == std::string::npos ? line : line.substr(colon + 1);
}

} // namespace

// State shared by the publishing thread and the network thread; held through a shared_ptr so a
// detached thread keeps it alive.
struct ReadingPublisher::Link {
    explicit Link(PublisherSettings settings);
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    void Run();
    // Adds one to the eventfd counter, which makes the network thread's poll return at once.
    void WakeUp() const {
        const std::uint64_t one = 1;
        // An eventfd's counter cannot overflow here; a failed write would only delay the thread
        // until its next housekeeping look.
        [[maybe_unused]] const ssize_t written = write(Wake, &one, sizeof one);
    }

    PublisherSettings Settings;
    // The readings' status topic, and the discovery topic and payload, computed once since the
    // topic never changes.
    std::string Status;
    std::string ConfigTopic;
    std::string ConfigPayload;
    MessageQueue Queue;
    int Wake = -1; // eventfd: a reading was queued, or Finish() was called
    std::unique_ptr<mosquitto, ClientDeleter> Client;
    std::atomic<bool> StopAsked{false};
    // Set by Publish when a reading was not simply queued; Run turns it into one note.
    std::atomic<bool> DropSeen{false};
    std::atomic<std::uint64_t> Acknowledged{0};
    std::atomic<bool> OfflineAcknowledged{false};

    // Between the network thread and the thread that waits for it, under Lock.
    std::mutex Lock;
    std::condition_variable Changed;
    enum class Phase { Starting, Running, Failed, Ended };
    // Guarded by Lock; the constructor and Finish wait on Changed for it to leave Starting or
    // reach Ended.
    Phase Stage = Phase::Starting;
    std::optional<PublishError> StartFailure;

private:
    // Waiting: no attempt under way, the next one at NextAttempt. Connecting: connect started, no
    // CONNACK yet. Up: connected.
    enum class Connection { Waiting, Connecting, Up };

    void Attempt();
    void Connected();
    void Lost(int result, int error);
    void Feed();
    void PublishControl(const std::string& topic, std::string_view payload, int* mid);
    void WaitAndServe(Clock::time_point until);
    void Say(const std::string& line) const {
        if (Settings.Note) {
            Settings.Note(line);
        }
    }
    void SetStage(Phase stage) {
        const std::lock_guard guard(Lock);
        Stage = stage;
        Changed.notify_all();
    }
    std::pair<PublishFailure, std::string> Reason(int result, int error) const;

    static void OnConnect(mosquitto*, void* link, int code);
    static void OnPublish(mosquitto*, void* link, int mid);
    static void OnLog(mosquitto*, void* link, int level, const char* text);

    // The network thread's own.
    Connection State = Connection::Waiting;
    bool Tried = false; // connect_async was called (later attempts reconnect)
    bool EverConnected = false;
    bool JustConnected = false; // set by OnConnect, handled outside the library's callback
    int RefusedCode = 0;        // the broker's CONNACK code when it refused
    std::string LibraryError;   // the library's last error line (OpenSSL's reason)
    std::vector<int> InFlight;  // message ids of readings awaiting their PUBACK
    // The message id of the retained "offline"; -1 until it is published while stopping.
    int OfflineMid = -1;
    Clock::time_point AttemptStarted;
    Clock::time_point NextAttempt;
    Clock::time_point LostAt;
    // The wait before the next retry, doubled after each failed attempt up to LongestRetry.
    Clock::duration RetryDelay{};
    // The queue's drop count at the moment of a loss, so the report on reconnection counts only
    // the drops during the outage.
    std::uint64_t DroppedWhenLost = 0;
    bool DropNoted = false;
    std::string NotedReason; // the last failed retry's reason told to the user
    // Where Feed pops each message before handing it to the library.
    std::array<char, MessageQueue::kMessageBytes> Outgoing{};
};

// Throws if the eventfd, the client or the TLS set-up cannot be made, in which case the publisher
// is never created.
ReadingPublisher::Link::Link(PublisherSettings settings)
    : Settings(std::move(settings)), Status(StatusTopic(Settings.Address.Topic)),
      ConfigTopic(DiscoveryTopic(Settings.Address.Topic)),
      ConfigPayload(DiscoveryConfig(Settings.Address.Topic, Settings.Version)),
      Queue(Settings.QueueCapacity) {
    InitialiseLibrary();
    const BrokerAddress& address = Settings.Address;
    // Non-blocking, so draining its counter in WaitAndServe never stalls the thread.
    Wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (Wake < 0) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
    // A clean session: the broker keeps nothing for us; unacknowledged readings are resent
    // from the library's own copies after a reconnection.
    Client.reset(mosquitto_new(ClientId().c_str(), true, this));
    if (!Client) {
        throw std::runtime_error("cannot create an MQTT client");
    }
    mosquitto_connect_callback_set(Client.get(), OnConnect);
    mosquitto_publish_callback_set(Client.get(), OnPublish);
    mosquitto_log_callback_set(Client.get(), OnLog);
    static constexpr std::string_view kOffline = "offline";
    // The last will: a retained "offline" at QoS 1, which the broker publishes itself if the
    // connection ends without a clean disconnect.
    mosquitto_will_set(Client.get(), Status.c_str(), static_cast<int>(kOffline.size()),
                       kOffline.data(), 1, true);
    if (!address.User.empty()) {
        // Without a password a null pointer is passed, so only the user name is sent.
        mosquitto_username_pw_set(Client.get(), address.User.c_str(),
                                  address.HasPassword ? address.Password.c_str() : nullptr);
    }
    if (address.Tls) {
        if (!Settings.CaFile.empty()) {
            // The library would only say "invalid arguments" for a file it cannot read.
            if (!std::ifstream(Settings.CaFile)) {
                throw PublishError(PublishFailure::Tls, "cannot read the CA file '" +
                                                            Settings.CaFile +
                                                            "': " + std::strerror(errno));
            }
            const int result = mosquitto_tls_set(Client.get(), Settings.CaFile.c_str(), nullptr,
                                                 nullptr, nullptr, nullptr);
            if (result != MOSQ_ERR_SUCCESS) {
                throw PublishError(PublishFailure::Tls, "cannot use the CA file '" +
                                                            Settings.CaFile +
                                                            "': " + mosquitto_strerror(result));
            }
        } else {
            // Without a CA file the broker's certificate is checked against the system's own
            // store.
            mosquitto_int_option(Client.get(), MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        }
    }
}

// The client goes first, while the eventfd it never uses is still open; then the descriptor is
// closed.
ReadingPublisher::Link::~Link() {
    Client.reset();
    if (Wake >= 0) {
        close(Wake);
    }
}

// Runs inside the library's read call on the network thread; it only records the outcome, so Run
// acts on it outside the callback.
void ReadingPublisher::Link::OnConnect(mosquitto*, void* link, int code) {
    auto& self = *static_cast<Link*>(link);
    if (code == 0) {
        self.JustConnected = true;
    } else {
        self.RefusedCode = code;
    }
}

// A PUBACK for a tracked reading counts it as acknowledged; the acknowledgements of the config and
// "online" messages, published without a tracked id, match neither branch.
void ReadingPublisher::Link::OnPublish(mosquitto*, void* link, int mid) {
    auto& self = *static_cast<Link*>(link);
    if (const auto found = std::find(self.InFlight.begin(), self.InFlight.end(), mid);
        found != self.InFlight.end()) {
        self.InFlight.erase(found);
        self.Acknowledged.fetch_add(1, std::memory_order_relaxed);
    } else if (mid == self.OfflineMid) {
        self.OfflineAcknowledged.store(true, std::memory_order_relaxed);
    }
}

// Keeps only the latest error line; Attempt clears it, and Reason uses it for a TLS failure.
void ReadingPublisher::Link::OnLog(mosquitto*, void* link, int level, const char* text) {
    if (level == MOSQ_LOG_ERR && text != nullptr) {
        static_cast<Link*>(link)->LibraryError = text;
    }
}

// A refusal by the broker decides first; only without one does the library's result code choose
// the message and its failure kind.
std::pair<PublishFailure, std::string> ReadingPublisher::Link::Reason(int result, int error) const {
    const BrokerAddress& address = Settings.Address;
    const std::string broker = "the broker at " + address.HostAndPort();
    const std::string user =
        address.User.empty() ? "no user name given" : "user '" + address.User + "'";
    // The broker's CONNACK return codes of MQTT 3.1.1: 4 bad user name or password, 5 not
    // authorised, 1 unacceptable protocol version, 3 server unavailable.
    switch (RefusedCode) {
    case 0:
        break;
    case 4:
        return {PublishFailure::Credentials,
                broker + " refused the user name or password (" + user + ")"};
    case 5:
        return {PublishFailure::Credentials,
                broker + " refused to let this client in: not authorised (" + user + ")"};
    case 1:
        return {PublishFailure::Unreachable, broker + " does not speak MQTT 3.1.1"};
    case 3:
        return {PublishFailure::Unreachable, broker + " says it is unavailable"};
    default:
        return {PublishFailure::Unreachable,
                broker + " refused the connection (code " + std::to_string(RefusedCode) + ")"};
    }
    switch (result) {
    case MOSQ_ERR_EAI:
        return {PublishFailure::UnknownHost,
                "cannot find the broker's host '" + address.Host + "' (unknown host name)"};
    case MOSQ_ERR_TLS:
        return {
            PublishFailure::Tls,
            "TLS with " + broker + " failed: " +
                (LibraryError.empty() ? std::string("handshake failed") : TlsReason(LibraryError)) +
                (Settings.CaFile.empty()
                     ? " (its certificate must be signed by a CA in the system's store, "
                       "or by one given with --ca-file, and name '" +
                           address.Host + "')"
                     : " (its certificate must be signed by a CA in '" + Settings.CaFile +
                           "' and name '" + address.Host + "')")};
    case MOSQ_ERR_ERRNO:
        return {PublishFailure::Unreachable,
                "cannot connect to " + broker + ": " + std::strerror(error)};
    case MOSQ_ERR_KEEPALIVE:
        return {PublishFailure::Unreachable,
                broker + " did not answer for " + std::to_string(Settings.KeepAliveSeconds) + " s"};
    case MOSQ_ERR_CONN_LOST:
        if (!EverConnected) {
            return {PublishFailure::Unreachable,
                    broker + " closed the connection without answering" +
                        (address.Tls ? std::string() : " (if it takes TLS there, use mqtts://)")};
        }
        return {PublishFailure::Unreachable, "the connection was closed"};
    default:
        return {PublishFailure::Unreachable,
                "cannot connect to " + broker + ": " + mosquitto_strerror(result)};
    }
}

// Resets what the previous attempt left, so Reason sees only this attempt's refusal code and error
// line. The first attempt passes host, port and keep-alive; later ones reconnect with those same
// values. errno is read straight after the call, because the library's MOSQ_ERR_ERRNO result
// refers to it.
void ReadingPublisher::Link::Attempt() {
    State = Connection::Connecting;
    AttemptStarted = Clock::now();
    RefusedCode = 0;
    LibraryError.clear();
    errno = 0;
    const BrokerAddress& address = Settings.Address;
    const int result = Tried ? mosquitto_reconnect_async(Client.get())
                             : mosquitto_connect_async(Client.get(), address.Host.c_str(),
                                                       address.Port, Settings.KeepAliveSeconds);
    const int error = errno;
    Tried = true;
    if (result != MOSQ_ERR_SUCCESS) {
        Lost(result, error);
    }
}

// Returns at once when already Waiting, so one loss reported by several calls within a single
// WaitAndServe is handled once. Before the first connection it only records the start failure and
// schedules no retry: Run then sees Waiting and fails the start. Afterwards the next attempt is
// set RetryDelay ahead and the delay doubled; with a first retry of 1 s and a longest of 10 s the
// waits run 1, 2, 4, 8, 10, 10 s.
void ReadingPublisher::Link::Lost(int result, int error) {
    if (State == Connection::Waiting) {
        return;
    }
    const bool wasUp = State == Connection::Up;
    State = Connection::Waiting;
    const auto [failure, reason] = Reason(result, error);
    if (!EverConnected) {
        const std::lock_guard guard(Lock);
        StartFailure.emplace(failure, reason);
        return;
    }
    const Clock::time_point now = Clock::now();
    // A loss of a live connection restarts the back-off at the first delay and is told to the
    // user; failed retries after it stay quiet unless the next branch applies.
    if (wasUp) {
        LostAt = now;
        DroppedWhenLost = Queue.Dropped();
        RetryDelay = Settings.FirstRetry;
        NotedReason.clear();
        Say("lost the connection to the broker at " + Settings.Address.HostAndPort() + " (" +
            reason + "); readings are kept in memory (up to " + std::to_string(Queue.Capacity()) +
            ") and sent when it is back");
    } else if (failure != PublishFailure::Unreachable && reason != NotedReason) {
        // Retrying cannot help these until someone acts; say so once.
        NotedReason = reason;
        Say(reason + "; still retrying");
    }
    NextAttempt = now + RetryDelay;
    RetryDelay = std::min<Clock::duration>(RetryDelay * 2, Settings.LongestRetry);
}

// QoS 1 and retained; the result is not checked, and `mid` may be null when the id is not needed.
void ReadingPublisher::Link::PublishControl(const std::string& topic, std::string_view payload,
                                            int* mid) {
    // Retained, so that whoever subscribes later learns it at once.
    mosquitto_publish(Client.get(), mid, topic.c_str(), static_cast<int>(payload.size()),
                      payload.data(), 1, true);
}

// The first success only moves Stage to Running, which lets the constructor return. A reconnection
// reports the outage's length and the readings about to go: those still queued plus those the
// library holds unacknowledged, plus how many were dropped during the outage. DropNoted is reset
// so that a later full queue is told again.
void ReadingPublisher::Link::Connected() {
    const bool first = !EverConnected;
    State = Connection::Up;
    EverConnected = true;
    RetryDelay = Settings.FirstRetry;
    if (Settings.Discovery) {
        PublishControl(ConfigTopic, ConfigPayload, nullptr);
    }
    PublishControl(Status, "online", nullptr);
    if (first) {
        SetStage(Phase::Running);
        return;
    }
    std::string line = "the connection to the broker at " + Settings.Address.HostAndPort() +
                       " is back after " + SecondsText(Clock::now() - LostAt) + "; sending the " +
                       std::to_string(Queue.Size() + InFlight.size()) + " readings kept";
    if (const std::uint64_t dropped = Queue.Dropped() - DroppedWhenLost; dropped > 0) {
        line += " (" + std::to_string(dropped) + " older ones were dropped from the full queue)";
    }
    DropNoted = false;
    Say(line);
}

// Keeps at most kInFlight readings with the library; it stops early when the queue is empty, so
// the rest wait in the queue, which decides what is dropped.
void ReadingPublisher::Link::Feed() {
    while (InFlight.size() < kInFlight) {
        const std::size_t length = Queue.Pop(Outgoing);
        if (length == 0) {
            return;
        }
        int mid = 0;
        const int result = mosquitto_publish(Client.get(), &mid, Settings.Address.Topic.c_str(),
                                             static_cast<int>(length), Outgoing.data(), 1, false);
        // Once it has an id the message is the library's, sent or resent when connected; a
        // failed write only means the connection is going, which the loop notices.
        if (result == MOSQ_ERR_SUCCESS || result == MOSQ_ERR_NO_CONN ||
            result == MOSQ_ERR_CONN_LOST || result == MOSQ_ERR_ERRNO) {
            InFlight.push_back(mid);
        }
    }
}

// Sleeps in one poll until `until`, a wake-up on the eventfd or activity on the client's socket,
// then lets the library read, write and do its housekeeping. Any failure goes to Lost, which moves
// State to Waiting and so skips the remaining steps.
void ReadingPublisher::Link::WaitAndServe(Clock::time_point until) {
    const int socket = mosquitto_socket(Client.get());
    std::array<pollfd, 2> watched{};
    watched[0] = {Wake, POLLIN, 0};
    nfds_t count = 1;
    if (socket >= 0) {
        // Writability is asked for only while the library has output pending; otherwise poll would
        // return at once on every pass.
        const short events =
            static_cast<short>(POLLIN | (mosquitto_want_write(Client.get()) ? POLLOUT : 0));
        watched[1] = {socket, events, 0};
        count = 2;
    }
    // Rounded up so the thread does not wake a fraction of a millisecond early and spin, then kept
    // between 0 and 60000 ms.
    const auto wait = std::chrono::ceil<milliseconds>(until - Clock::now());
    const int timeout = static_cast<int>(std::clamp<milliseconds::rep>(wait.count(), 0, 60000));
    if (poll(watched.data(), count, timeout) < 0) {
        return; // a signal: look again
    }
    if (watched[0].revents & POLLIN) {
        std::uint64_t counter = 0;
        // Reading resets the eventfd counter, however many wake-ups were added since the last
        // read.
        [[maybe_unused]] const ssize_t got = read(Wake, &counter, sizeof counter);
    }
    if (count == 2 && State != Connection::Waiting) {
        if (watched[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            errno = 0;
            if (const int result = mosquitto_loop_read(Client.get(), 1);
                result != MOSQ_ERR_SUCCESS) {
                Lost(result, errno);
            }
        }
        // Checked again, because the read above may have closed the socket.
        if (State != Connection::Waiting && (watched[1].revents & POLLOUT) &&
            mosquitto_socket(Client.get()) >= 0) {
            errno = 0;
            if (const int result = mosquitto_loop_write(Client.get(), 1);
                result != MOSQ_ERR_SUCCESS) {
                Lost(result, errno);
            }
        }
    }
    if (State != Connection::Waiting) {
        if (const int result = mosquitto_loop_misc(Client.get()); result != MOSQ_ERR_SUCCESS) {
            Lost(result, errno);
        } else if (mosquitto_socket(Client.get()) < 0) {
            Lost(RefusedCode != 0 ? MOSQ_ERR_CONN_REFUSED : MOSQ_ERR_CONN_LOST, 0);
        }
    }
}

// The network thread's loop. Each pass checks the start deadline, handles a fresh CONNACK, tells
// of a full queue, notes a stop request, starts a due attempt, feeds readings, ends a finished
// drain, and then sleeps until the nearest of housekeeping, the next attempt, the connect timeout
// and the stop deadline.
void ReadingPublisher::Link::Run() {
    RetryDelay = Settings.FirstRetry;
    Attempt();
    bool stopping = false;
    Clock::time_point stopDeadline;
    for (;;) {
        Clock::time_point now = Clock::now();
        if (!EverConnected) {
            // Only Lost leaves an attempt in Waiting before the first connection, and it has
            // stored StartFailure.
            if (State == Connection::Waiting) {
                SetStage(Phase::Failed); // Lost() said why
                return;
            }
            if (now - AttemptStarted >= Settings.ConnectTimeout) {
                {
                    const std::lock_guard guard(Lock);
                    StartFailure.emplace(PublishFailure::Unreachable,
                                         "no answer from the broker at " +
                                             Settings.Address.HostAndPort() + " within " +
                                             SecondsText(Settings.ConnectTimeout));
                }
                SetStage(Phase::Failed);
                return;
            }
        }
        if (JustConnected) {
            JustConnected = false;
            // A CONNACK counts only for an attempt still under way.
            if (State == Connection::Connecting) {
                Connected();
            }
        }
        if (DropSeen.exchange(false) && !DropNoted) {
            DropNoted = true;
            Say("the queue for the broker is full (" + std::to_string(Queue.Capacity()) +
                " readings): dropping the oldest ones until the broker takes them again");
        }
        // The drain gets DrainTimeout from this moment; a connection that is down is retried at
        // once instead of after its back-off.
        if (StopAsked.load() && !stopping) {
            stopping = true;
            stopDeadline = now + Settings.DrainTimeout;
            if (State == Connection::Waiting) {
                NextAttempt = now; // one more try, within the time left
            }
        }
        if (State == Connection::Waiting && now >= NextAttempt) {
            Attempt();
            // Starts the loop again so the new attempt's state is looked at before any sleep.
            continue;
        }
        if (State == Connection::Up) {
            Feed();
            // Drained: the retained "offline" is published once; the loop ends when its PUBACK
            // arrives or when the deadline passes.
            if (stopping && Queue.Size() == 0 && InFlight.empty()) {
                if (OfflineMid < 0) {
                    PublishControl(Status, "offline", &OfflineMid);
                } else if (OfflineAcknowledged.load()) {
                    break;
                }
            }
        }
        if (stopping && now >= stopDeadline) {
            break;
        }

        Clock::time_point until = now + kHousekeeping;
        if (State == Connection::Waiting) {
            until = std::min(until, NextAttempt);
        }
        if (!EverConnected) {
            until = std::min(until, AttemptStarted + Settings.ConnectTimeout);
        }
        if (stopping) {
            until = std::min(until, stopDeadline);
        }
        WaitAndServe(until);
    }
    if (State == Connection::Up && OfflineAcknowledged.load()) {
        // A clean end: the broker drops the last will, "offline" is already there.
        mosquitto_disconnect(Client.get());
    }
    // Otherwise the connection just closes with the client, and the broker publishes the last
    // will, "offline", itself.
    SetStage(Phase::Ended);
}

// The stop signals are blocked only while the thread is created, so the new thread inherits the
// mask and the calling thread gets its own back. The constructor then waits the connect timeout
// plus one second for the thread to report. Running returns; Failed joins the thread and throws
// its StartFailure; no answer at all means the thread is stuck, so it is asked to stop and
// detached, and a timeout error is thrown.
ReadingPublisher::ReadingPublisher(PublisherSettings settings)
    : Connection(std::make_shared<Link>(std::move(settings))) {
    // The network thread takes no stop signal: they are the listen loop's to see.
    sigset_t blocked;
    sigset_t previous;
    sigemptyset(&blocked);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        sigaddset(&blocked, signal);
    }
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    // The thread shares the connection, so that one stuck in a host name look-up can be left
    // behind without pulling its state away.
    Network = std::thread([link = Connection] { link->Run(); });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);

    Link& link = *Connection;
    std::unique_lock lock(link.Lock);
    const bool answered =
        link.Changed.wait_for(lock, link.Settings.ConnectTimeout + milliseconds(1000),
                              [&link] { return link.Stage != Link::Phase::Starting; });
    if (answered && link.Stage == Link::Phase::Running) {
        return;
    }
    std::optional<PublishError> failure = link.StartFailure;
    lock.unlock();
    if (answered) {
        Network.join();
    } else {
        link.StopAsked = true;
        link.WakeUp();
        Network.detach();
    }
    // Marks the publisher finished so that the destructor's Finish does nothing.
    Finished = true;
    throw failure
        ? *failure
        : PublishError(PublishFailure::Unreachable,
                       "no answer from the broker at " + link.Settings.Address.HostAndPort() +
                           " within " + SecondsText(link.Settings.ConnectTimeout));
}

// Drains and ends the network thread unless Finish or a failed start already did.
ReadingPublisher::~ReadingPublisher() {
    Finish();
}

// Every reading is counted as published, including those that are too long and those that push the
// oldest out. Any result but Queued raises DropSeen, which Run reports once until the next
// reconnection.
void ReadingPublisher::Publish(const Reading& reading) {
    ++Outcome.Published;
    Link& link = *Connection;
    if (link.Queue.Push(Messages.Write(reading)) != MessageQueue::PushResult::Queued) {
        link.DropSeen.store(true, std::memory_order_relaxed);
    }
    link.WakeUp();
}

// Runs once; later calls return the same outcome. It waits the drain timeout plus one second for
// the thread to end, and detaches it if it does not. Undelivered is what remains: with 100
// published, 90 acknowledged and 4 dropped, 6 are undelivered.
PublishOutcome ReadingPublisher::Finish() {
    if (Finished) {
        return Outcome;
    }
    Finished = true;
    Link& link = *Connection;
    link.StopAsked = true;
    link.WakeUp();
    bool ended = false;
    {
        std::unique_lock lock(link.Lock);
        ended = link.Changed.wait_for(lock, link.Settings.DrainTimeout + milliseconds(1000),
                                      [&link] { return link.Stage == Link::Phase::Ended; });
    }
    if (ended) {
        Network.join();
    } else {
        Network.detach(); // stuck in a look-up: it ends with the process
    }
    Outcome.Acknowledged = link.Acknowledged.load();
    Outcome.Dropped = link.Queue.Dropped();
    Outcome.Undelivered = Outcome.Published - Outcome.Acknowledged - Outcome.Dropped;
    Outcome.StatusOffline = link.OfflineAcknowledged.load();
    return Outcome;
}
