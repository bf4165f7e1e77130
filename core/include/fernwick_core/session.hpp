// Study sessions: the queue of card directions to study now (those in
// learning, the due ones shuffled, and new ones spread among them under the
// daily budget), answering its head, re-queueing a failed card at the
// learner's recent pace, taking back the last 200 answers, the open sessions
// of the program (at most four), and the session view with its summary.
//
// A session is built over the decks of the library, which it reaches through
// `StudyLibrary` (`LibraryDecks` over the program's library index); it keeps
// only progress keys, so a card that leaves its deck while the session is open
// is skipped from then on.
//
// Thread-safety: sessions are plain values. The program keeps its
// `OpenSessions` with the progress-store connection and the library behind its
// shared lock, and runs every operation here with that lock held, the store's
// transaction included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fernwick_core/json.hpp"
#include "fernwick_core/lang.hpp"
#include "fernwick_core/library.hpp"
#include "fernwick_core/memory.hpp"
#include "fernwick_core/model.hpp"
#include "fernwick_core/progress.hpp"
#include "fernwick_core/schedule.hpp"
#include "fernwick_core/sqlite.hpp"

namespace fernwick_core::session {

// The decks a session studies, as the library holds them now.
class StudyLibrary {
public:
    virtual ~StudyLibrary() = default;
    // Every deck that loaded (files that failed to load are left out), in any order.
    virtual std::vector<const model::Deck*> loaded_decks() const = 0;
    // The loaded deck with this id, or nullptr.
    virtual const model::Deck* find_deck(std::string_view id) const = 0;
    // Whether the deck can be studied by itself: the library's error when it
    // is not there, or is a shared deck whose content is not confirmed yet.
    virtual library::Result<void> check_deck(std::string_view id) const = 0;
};

// The decks of the program's library index (which must outlive it): each id
// once, from the file the index gives it to; files that failed to load and
// shared decks without confirmed content are left out.
class LibraryDecks final : public StudyLibrary {
public:
    explicit LibraryDecks(const library::LibraryIndex& index) : index_(index) {}
    std::vector<const model::Deck*> loaded_decks() const override;
    const model::Deck* find_deck(std::string_view id) const override;
    library::Result<void> check_deck(std::string_view id) const override;

private:
    const library::LibraryIndex& index_;
};

// A library over decks held elsewhere (which must outlive it).
class DeckList final : public StudyLibrary {
public:
    explicit DeckList(std::span<const model::Deck> decks);
    std::vector<const model::Deck*> loaded_decks() const override;
    const model::Deck* find_deck(std::string_view id) const override;
    library::Result<void> check_deck(std::string_view id) const override;

private:
    std::map<std::string, const model::Deck*, std::less<>> by_id_;
};

// What a session studies: every deck of the library, or one deck.
struct Scope {
    struct All {};
    struct Deck {
        std::string id;
    };
    std::variant<All, Deck> target;
};

struct QueueEntry {
    std::uint64_t number = 0;  // the entry's key is "k" followed by it
    progress::ProgressKey key;
    // Where the card stood in its deck when the entry was made; a hint that
    // spares a search while the deck is unchanged.
    std::size_t card_position = 0;

    std::string entry_key() const;
};

struct Counters {
    std::uint32_t again = 0;
    std::uint32_t hard = 0;
    std::uint32_t good = 0;
    std::uint32_t easy = 0;
    std::uint32_t answered = 0;
    std::uint32_t learned = 0;  // answers of card directions that had never been answered
    bool operator==(const Counters&) const = default;
};

// What taking back one answer needs.
struct UndoRecord {
    std::int64_t answer_id = 0;
    QueueEntry entry;
    std::size_t position = 0;               // where the entry stood in the queue
    std::optional<std::uint64_t> requeued;  // the entry added for an "again" answer
    bool added_card = false;                // whether the answer added its key to `cards`
    Counters before;
    std::int64_t answered_at = 0;  // when the answer was given
};

inline constexpr std::size_t kMaxUndo = 200;
inline constexpr std::size_t kRecentTimes = 16;

struct StudySession {
    std::uint32_t id = 0;
    std::string title;  // "Today" for all decks, else the deck's title
    Scope scope;
    std::deque<QueueEntry> queue;
    std::deque<UndoRecord> history;         // at most kMaxUndo, oldest first
    std::deque<std::int64_t> recent_times;  // the last kRecentTimes answer times, 1000..60000 ms each
    std::set<progress::ProgressKey> cards;  // card directions answered in this session
    Counters counters;
    std::int64_t started_at = 0;
    std::uint64_t next_key = 0;  // the number of the last entry key given out
};

struct SessionError {
    struct DeckMissing {};
    struct NothingToUndo {};
    struct Ended {};
    std::variant<progress::ProgressError, library::LibraryError, DeckMissing, NothingToUndo, Ended> cause;

    // The store's or the library's message, or "This deck no longer
    // exists.", "There is no answer to undo.", "This session has ended.".
    std::string message() const;
};

template <typename T>
using Result = std::expected<T, SessionError>;

// The new cards a session may offer: `new_per_day` less those introduced today
// (never below 0), plus the learner's extra.
struct NewCardBudget {
    std::uint32_t new_per_day = 20;
    std::int64_t introduced_today = 0;
    std::uint32_t extra_new = 0;
};

// The deck ids of a scope: every loaded deck ordered by title, then id (bytes),
// or the one deck (`DeckMissing` when the library does not hold it).
Result<std::vector<std::string>> resolve_scope_decks(const Scope& scope, const StudyLibrary& library);

// Builds a session at `now`: the learning cards, then the due cards shuffled
// by `now` and the id, with the new cards allowed by the budget spread evenly
// among them.
Result<StudySession> build_study_session(std::uint32_t id, const Scope& scope, const StudyLibrary& library,
                                         const std::map<progress::ProgressKey, progress::Item>& items, std::int64_t now,
                                         const NewCardBudget& budget);

// Told of every answer that a session writes to the progress store and of every answer it takes
// back, so that figures kept beside the store can follow without reading it again.
class AnswerObserver {
public:
    virtual ~AnswerObserver() = default;
    virtual void answer_recorded(const progress::ProgressKey& key, std::int64_t at) = 0;
    virtual void answer_taken_back(const progress::ProgressKey& key, std::int64_t answered_at) = 0;
};

// What an answer or an undo works with.
struct StudyContext {
    sqlite::Connection& progress;
    const StudyLibrary& library;
    const schedule::StudyClock& clock;
    AnswerObserver* observer = nullptr;
};

// Answers the head of the queue: schedules the card direction, records the
// answer, and moves on ("again" comes back about three minutes of study
// later). An entry key that is not the head's changes nothing. A store
// failure leaves the session as it was.
progress::Result<void> answer_study_card(const StudyContext& context, StudySession& session, std::string_view entry_key,
                                         progress::Rating rating, std::int64_t elapsed_ms, std::int64_t now);

// Takes back the latest answer of the session, in the store and in the queue
// and counters. A failure leaves the session as it was.
Result<void> undo_study_answer(const StudyContext& context, StudySession& session);

// Entries whose card the library still holds in the entry's direction.
std::uint32_t count_live_entries(const StudySession& session, const StudyLibrary& library);

// The session as the study screen shows it.

struct SessionCard {
    std::string key;
    std::string deck_id;
    std::string deck_title;
    lang::Lang language;
    lang::CustomLanguages custom_languages;
    model::Card card;
    progress::Direction direction = progress::Direction::Forward;
    progress::Stage stage = progress::Stage::New;
    schedule::IntervalDays intervals{};  // before fuzz
};

struct SessionSummary {
    std::uint32_t answered = 0;
    std::uint32_t cards = 0;
    std::uint32_t again = 0;
    std::uint32_t hard = 0;
    std::uint32_t good = 0;
    std::uint32_t easy = 0;
    std::uint32_t learned = 0;
    std::int64_t duration_ms = 0;
    std::uint32_t streak = 0;
    std::uint32_t more_fresh = 0;  // new card directions left in the session's decks
    bool operator==(const SessionSummary&) const = default;
};

struct CustomLanguageUse {
    std::string name;                // from the first deck that defines the language
    std::vector<std::string> decks;  // titles of the decks that define it, in order met
    bool operator==(const CustomLanguageUse&) const = default;
};

struct SessionView {
    std::uint32_t id = 0;
    std::string title;
    std::optional<SessionCard> current;
    std::vector<SessionCard> upcoming;  // at most 2
    std::uint32_t answered = 0;
    std::uint32_t remaining = 0;
    std::vector<lang::Lang> languages;  // of the cards' meanings, most used first
    std::map<lang::Lang, CustomLanguageUse> custom_languages;
    bool can_undo = false;
    std::optional<SessionSummary> summary;  // once nothing remains
};

// What the view of a finished session counts: the streak and the new card
// directions left in its decks.
Result<SessionView> build_session_view(const StudyContext& context, const StudySession& session, std::int64_t now);

// The compact JSON object of the view.
std::string write_session_view(const SessionView& view);
// The pieces that a view writes into its object, each a key and its value.
void write_session_card(json::Writer& writer, const SessionCard& card);
void write_summary(json::Writer& writer, const std::optional<SessionSummary>& summary);
void write_session_languages(json::Writer& writer, std::span<const lang::Lang> languages);
void write_session_custom_languages(json::Writer& writer, const std::map<lang::Lang, CustomLanguageUse>& uses);

// The program's open sessions: at most four, by id; ids count from 1.
class OpenSessions {
public:
    static constexpr std::size_t kMaxOpen = 4;

    bool empty() const { return sessions_.empty(); }
    std::size_t size() const { return sessions_.size(); }
    StudySession* find(std::uint32_t id);
    const StudySession* find(std::uint32_t id) const;

    // Gives out the next id (wrapping).
    std::uint32_t take_id() { return next_id_++; }
    // Drops the sessions with the smallest ids until three remain, then adds
    // this one.
    void add(StudySession session);
    // Whether a session with this id was open.
    bool remove(std::uint32_t id);
    // Drops every session; ids go on counting, so none is given out twice.
    void clear() { sessions_.clear(); }

private:
    std::map<std::uint32_t, StudySession> sessions_;
    std::uint32_t next_id_ = 1;
};

// The study operations of the program, each with the shared lock held.

// Starts a session at `now` with the settings' daily new cards and the
// learner's extra (at most 500), and gives its view. A deck scope whose deck
// cannot be studied fails with the library's error.
Result<SessionView> start_study_session(OpenSessions& sessions, const StudyContext& context, const Scope& scope,
                                        std::uint32_t new_per_day, std::uint32_t extra_new, std::int64_t now);
Result<SessionView> study_session_view(const OpenSessions& sessions, const StudyContext& context, std::uint32_t id,
                                       std::int64_t now);
Result<SessionView> answer_in_session(OpenSessions& sessions, const StudyContext& context, std::uint32_t id,
                                      std::string_view entry_key, progress::Rating rating, std::int64_t elapsed_ms,
                                      std::int64_t now);
Result<SessionView> undo_in_session(OpenSessions& sessions, const StudyContext& context, std::uint32_t id,
                                    std::int64_t now);

// Ends a session (nothing when it is not open), then applies a fitted model
// that waited for the sessions to end. A failure to apply it goes to `report`
// as "fernwick: {error}" and does not fail the ending. Answers whether a new
// model is in use; the caller then announces the change and starts a new fit.
bool end_study_session(OpenSessions& sessions, std::uint32_t id, memory::FitSlot& slot, memory::MemoryModel& model,
                       sqlite::Connection& progress, const schedule::StudyClock& clock, std::int64_t now,
                       const std::function<void(std::string_view)>& report);

}  // namespace fernwick_core::session
