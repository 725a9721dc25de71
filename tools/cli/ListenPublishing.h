// listen's side of publishing: the publisher is started before the sound input opens, so that a
// broker that cannot be used ends listen before it begins; each reading is handed over as it is
// made; when listening ends the queue gets its time to drain and any loss is reported.
//
// Main thread only; the lines the publisher has to say arrive from its network thread and are
// written to the error stream one whole line at a time.
#pragma once

#include "publish/Publisher.h"
#include "tools/cli/ExitCodes.h"

#include <memory>
#include <mutex>
#include <optional>
#include <ostream>

class ListenPublishing {
public:
    // Publishes with `settings`, or does nothing without them. `version` goes into the
    // discovery config. Throws CliError with the failure's exit code when the broker cannot be
    // used.
    ListenPublishing(std::optional<PublisherSettings> settings, const char* version,
                     std::ostream& err);
    ~ListenPublishing();
    ListenPublishing(const ListenPublishing&) = delete;
    ListenPublishing& operator=(const ListenPublishing&) = delete;

    // Hands the reading to the publisher's queue; returns at once, allocates nothing.
    void Add(const Reading& reading) {
        if (Publisher) {
            Publisher->Publish(reading);
        }
    }

    // Drains, says "offline" and disconnects. The error to end with, CliError(kExitReadingsLost),
    // when readings did not reach the broker.
    std::optional<CliError> Finish();

private:
    struct Lines {
        explicit Lines(std::ostream& err) : Err(err) {}
        std::ostream& Err;
        std::mutex Lock;
    };
    std::shared_ptr<Lines> Told; // the network thread may outlive a failed start
    std::unique_ptr<ReadingPublisher> Publisher;
};
