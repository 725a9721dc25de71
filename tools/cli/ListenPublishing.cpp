/*
 * Wraps an optional ReadingPublisher for listen. The constructor gives the publisher a note
 * callback that writes locked, whole lines to the error stream, and it turns a failed start into a
 * CliError. Finish turns the publisher's final counts into an error only when readings were lost.
 */
#include "tools/cli/ListenPublishing.h"

#include "tools/cli/ExitCodes.h"
#include "tools/cli/PublishOptions.h"

#include <string>

ListenPublishing::ListenPublishing(std::optional<PublisherSettings> settings, const char* version,
                                   std::ostream& err)
    : Told(std::make_shared<Lines>(err)) {
    if (!settings) {
        return;
    }
    settings->Version = version;
    // The callback holds its own share of Told, so the stream and lock stay alive for the network
    // thread even if this object is gone.
    settings->Note = [told = Told](const std::string& line) {
        const std::lock_guard guard(told->Lock);
        told->Err << "velmorant-cli: " << line << std::endl;
    };
    try {
        // A start failure becomes a CliError, using the exit code that matches the kind of
        // failure.
        Publisher = std::make_unique<ReadingPublisher>(std::move(*settings));
    } catch (const PublishError& error) {
        throw CliError(ExitCodeOf(error.Failure()), error.what());
    }
}

ListenPublishing::~ListenPublishing() = default;

std::optional<CliError> ListenPublishing::Finish() {
    if (!Publisher) {
        return std::nullopt;
    }
    const PublishOutcome outcome = Publisher->Finish();
    if (outcome.Dropped + outcome.Undelivered == 0) {
        return std::nullopt;
    }
    std::string why;
    if (outcome.Dropped > 0) {
        why += std::to_string(outcome.Dropped) + " dropped from the full queue while the broker "
                                                 "was away";
    }
    if (outcome.Undelivered > 0) {
        why += std::string(why.empty() ? "" : ", ") + std::to_string(outcome.Undelivered) +
               " not taken by the broker before listening ended";
    }
    // Example: 3 dropped and 2 undelivered of 100 gives "5 of 100 readings did not reach the
    // broker (3 dropped …, 2 not taken …)".
    return CliError(kExitReadingsLost, std::to_string(outcome.Dropped + outcome.Undelivered) +
                                           " of " + std::to_string(outcome.Published) +
                                           " readings did not reach the broker (" + why + ")");
}
