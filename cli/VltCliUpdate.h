// SPDX-License-Identifier: MIT
#pragma once
// dizevidezo-cli's journal and --update. Every run writes the journal of its timeframe folder; an
// update reads it, keeps the days already settled (a prefix in place, later ones copied as bytes)
// and has the engine redo only the others, so the files come out as a whole run would make them.

#include "VltCliJournal.h"
#include "VltCliOptions.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace Vlt {

class TVarnoltEngine;

// The options that decide the files' bytes, as the journal keeps them: an update carries on only
// from a journal of the same ones.
std::vector<std::pair<std::string, std::string>> JournalKey(const TCliOptions& options);

class TCliUpdate
{
public:
    // `note` gets the one-line reason why an update makes a whole run.
    TCliUpdate(const TCliOptions& options, TVarnoltEngine& engine, std::function<void(const std::string&)> note);

    // Sets the engine's hooks; the journal is read and written from within the run.
    void Attach();
    // After the run: the files' lengths close the journal. False, with the problem, when the
    // journal could not be written (the next update then redoes more, never less).
    bool Finish(std::string& problem);

    // The days the run kept as they were, without reading them again.
    int SettledDays() const noexcept { return FSkipped; }

private:
    void BeforeDays(const std::filesystem::path& chartDir);
    bool PlanUpdate();
    void StartFull();
    bool SkipDay(double day);
    void RecordDay(int index, TDayOutcome outcome);
    std::vector<std::uint64_t> Lengths() const;
    // Makes the pair files' bytes durable; false when one cannot be synced.
    bool SyncPairFiles() const;
    void SyncAll();
    void RemoveStrays(const std::filesystem::path& keep) const;
    std::filesystem::path PairFile(std::size_t k) const;

    const TCliOptions& FOptions;
    TVarnoltEngine& FEngine;
    std::function<void(const std::string&)> FNote;
    std::vector<int> FPairs;
    std::filesystem::path FChartDir;
    TJournalWriter FWriter;
    bool FStarted = false;
    bool FFull = true;
    int FFirstRedo = 0;                  // days before it stay in place
    std::map<int, TJournalDay> FCopy;    // settled days after it, in the tail folder
    std::filesystem::path FCopyFolder;
    int FLastRecorded = -1;
    int FSkipped = 0;
    std::chrono::steady_clock::time_point FLastSync;
};

} // namespace Vlt
