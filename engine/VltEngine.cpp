// SPDX-License-Identifier: MIT
#include "VltEngine.h"

#include "VltDate.h"
#include "VltDayPrefetch.h"
#include "VltDaySource.h"
#include "VltFile.h"
#include "VltIniFile.h"
#include "VltInstruments.h"
#include "VltOutputStyle.h"
#include "VltPaths.h"
#include "VltSysCalls.h"

#include <QCoreApplication>
#include <future>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace Vlt {

namespace {

const std::filesystem::path CacheFolderName = "Zip";

} // namespace

struct TVarnoltEngine::TRun
{
    int DayCount = 0;
    int DayTotal = 0;
    double CurrentDay = 0;
    std::filesystem::path CacheDir;
    std::filesystem::path ChartDir;
    TFd Lock;
    IVltDaySource* Source = nullptr;
    IVltDaySink* Sink = nullptr;
    // With two jobs, a day's files are written while the next day is filtered; the day is
    // counted once they are, and the day after it waits for that.
    bool WritesBehind = false;
    std::optional<double> DayBehind; // the day being written behind the run
    bool CountsBehind = false; // counted once written (not after a stop)
};

TVarnoltEngine::TVarnoltEngine(QObject* owner, std::unique_ptr<IVltProgress> progress)
    : QObject(owner)
    , Http(std::make_unique<THttpClient>())
    , ProgForm(progress ? std::move(progress) : std::make_unique<TSilentProgress>())
    , BaseUrl(DefaultBaseUrl)
{
    if (QCoreApplication::instance())
        ScratchDir = DefaultScratchDir();
}

TVarnoltEngine::~TVarnoltEngine()
{
    FWriter.reset();
    ProgForm.reset();
    Http.reset();
}

bool TVarnoltEngine::event(QEvent* e)
{
    if (e->type() == WM_VLT_ABORT) {
        Aborted = true;
        return true;
    }
    return QObject::event(e);
}

bool TVarnoltEngine::IsChecked(int pair) const
{
    if (Pairs)
        return Pairs->test(static_cast<std::size_t>(pair));
    return Settings != nullptr && Settings->ReadBool(SettingsSection, PairNames[static_cast<std::size_t>(pair)], false);
}

std::uint32_t TVarnoltEngine::CheckedPairs() const
{
    std::uint32_t pairs = 0;
    for (int pair = 0; pair < PairCount; ++pair)
        if (IsChecked(pair))
            pairs |= 1u << pair;
    return pairs;
}

TLineWriter& TVarnoltEngine::Writer()
{
    const TWriterKey key { ChartIndex, Bars, Style.get(), Instruments };
    if (!FWriter || !(key == FWriterKey)) {
        FWriter = MakeLineWriter(ChartIndex, Bars, Style.get(), Instruments);
        FWriterKey = key;
    }
    return *FWriter;
}

void TVarnoltEngine::PumpMessages()
{
    if (!QCoreApplication::instance())
        return;
    // Events posted while others are handled (a confirmed stop, say) are delivered too.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents();
}

void TVarnoltEngine::ClearCsvFiles(const std::filesystem::path& chartDir)
{
    RemoveCsvFiles(chartDir, CheckedPairs());
}

void TVarnoltEngine::SaveTicks(const std::filesystem::path& textPath, const std::filesystem::path& chartDir)
{
    TDeleteOnExit dayFile(textPath);
    SaveDayText(ReadWholeFile(textPath), chartDir);
}

void TVarnoltEngine::SaveDayText(std::string_view text, const std::filesystem::path& chartDir)
{
    TDayFiles files(chartDir, CheckedPairs());
    FFilter.Run(text, files, Writer());
    files.Close();
}

void TVarnoltEngine::CountDay(TRun& run, double day, TDayOutcome outcome, const std::string& detail)
{
    ProgForm->DayFinished(day, outcome, detail);
    run.Sink->DayDone(day, outcome, *FWriter);
    run.DayCount += 1;
    ProgForm->SetPosition(run.DayCount);
    ProgForm->SetCountText(QStringLiteral("%1/%2").arg(run.DayCount).arg(run.DayTotal));
    ProgForm->Show();
    ProgForm->Update();
}

void TVarnoltEngine::StepProgress(TRun& run, TDayOutcome outcome, const std::string& detail)
{
    CountDayBehind(run);
    CountDay(run, run.CurrentDay, outcome, detail);
    run.CurrentDay += 1.0;
}

void TVarnoltEngine::CountDayBehind(TRun& run)
{
    if (!run.DayBehind)
        return;
    const double day = *std::exchange(run.DayBehind, std::nullopt);
    TDayOutcome outcome = TDayOutcome::Saved;
    std::string detail;
    try {
        run.Sink->WaitDay();
    } catch (const std::exception& e) {
        outcome = TDayOutcome::SaveFailed;
        detail = e.what();
    }
    if (run.CountsBehind)
        CountDay(run, day, outcome, detail);
}

void TVarnoltEngine::Execute()
{
    const auto chartName = ChartName(ChartIndex);
    if (!chartName)
        throw std::invalid_argument("時間足が選択されていません。");

    TRun run;
    run.DayTotal = WholeDays(EndDate) - WholeDays(StartDate);
    ProgForm->SetStage(TRunStage::Prepare);
    ProgForm->SetMax(run.DayTotal);
    ProgForm->SetPosition(0);
    ProgForm->SetCountText(QStringLiteral("0/%1").arg(run.DayTotal));
    ProgForm->Show();
    ProgForm->Update();
    Aborted = false;

    const std::filesystem::path root(SaveDir);
    run.CacheDir = root / CacheFolderName;
    run.ChartDir = root / ChartFolderName(ChartIndex, Bars, Style.get());
    // Failures show later, as failed days.
    ForceDirectories(run.CacheDir);
    ForceDirectories(run.ChartDir);
    ForceDirectories(ScratchDir);
    try {
        run.Lock = LockChartDir(run.ChartDir);
    } catch (...) {
        ProgForm->Close();
        throw;
    }
    auto stopped = [this] {
        PumpMessages();
        return Aborted;
    };
    // With one job the run's own thread works on each day it downloads.
    Http->StaysOnItsProcessor = Jobs <= 1;
    TDaySource source(*Http, BaseUrl, run.CacheDir, ScratchDir, Retries, RetryPause, stopped);
    run.Source = &source;

    TCsvSink plainSink;
    plainSink.SetInstruments(Instruments);
    run.Sink = Sink ? Sink : &plainSink;
    // A fresh writer: no bars open but those the sink carries on from an earlier run.
    FWriter.reset();
    TLineWriter& writer = Writer();

    std::unique_ptr<TPrefetchSource> prefetch;
    const auto fetchAhead = [&](bool settlesNone) {
        // Ahead go the days the sink is sure to want fetched; any other is fetched when asked for.
        std::vector<double> days;
        for (double day = StartDate; day < EndDate; day += 1.0)
            if (settlesNone || !run.Sink->MaySettle(day))
                days.push_back(day);
        auto make = [this, &run](TDaySource::TStopCheck ended) {
            return std::make_unique<TDaySource>(
                *Http, BaseUrl, run.CacheDir, ScratchDir, Retries, RetryPause, std::move(ended));
        };
        prefetch = std::make_unique<TPrefetchSource>(*Http, make, std::move(days), stopped, run.CacheDir);
        run.Source = prefetch.get();
    };
    // When the sink settles no day, the first download is under way while it starts.
    if (Jobs > 1 && run.Sink->SettlesNone())
        fetchAhead(true);
    // The parts killed runs left go while the run starts, with two jobs or more: the cache holds
    // an archive a day, and its folder is read whole. A part this run makes is too young to go.
    std::future<void> removing;
    if (Jobs > 1)
        removing = std::async(std::launch::async, [&source] {
            BlockSignalsOnThisThread();
            source.RemoveDeadParts();
        });
    else
        source.RemoveDeadParts();
    run.Sink->Start(run.ChartDir, writer);
    if (Jobs > 1 && !prefetch)
        fetchAhead(false);

    // Lines that stand alone may be made while the day before is written; bars and headers need
    // the files as the day before left them, and the instruments a day adds are journalled with it.
    run.WritesBehind = Jobs > 1 && writer.LinesStandAlone() && (Instruments == nullptr || !Instruments->Every());
    run.CurrentDay = StartDate;
    while (run.CurrentDay < EndDate) {
        // A day the sink may settle goes into the files the day before left.
        if (run.Sink->MaySettle(run.CurrentDay))
            CountDayBehind(run);
        // A settled day is told to the progress by its position only.
        if (run.Sink->IsSettled(run.CurrentDay, writer)) {
            run.CurrentDay += 1.0;
            ProgForm->SetPosition(++run.DayCount);
            continue;
        }
        if (ProcessDay(run) == TDayEnd::Stopped)
            break;
    }
    CountDayBehind(run);
    // The last archives go to the cache's disk while the sink closes its files, and the work
    // ahead ends and lets go of its buffers while the sink's last syncs wait for the disk.
    std::future<void> ending;
    if (prefetch) {
        prefetch->StoreWaiting();
        run.Source = &source;
        try {
            ending = std::async(std::launch::async, [&prefetch] {
                BlockSignalsOnThisThread();
                prefetch.reset();
            });
        } catch (const std::system_error&) {
            // No thread to spare: it ends with this function instead.
        }
    }
    run.Sink->Finish(writer);
    if (ending.valid())
        ending.wait();
    if (removing.valid())
        removing.wait();
    ProgForm->Close();
}

TVarnoltEngine::TDayEnd TVarnoltEngine::ProcessDay(TRun& run)
{
    // A stop leaves the day uncounted; Execute closes the dialog.
    auto stopped = [this] { return Aborted; };

    TDayOutcome outcome = TDayOutcome::Saved;
    std::string detail;
    try {
        ProgForm->SetStage(TRunStage::Download);
        ProgForm->Update();
        PumpMessages();
        if (stopped())
            return TDayEnd::Stopped;
        if (!run.Source->FetchArchive(run.CurrentDay))
            return TDayEnd::Stopped;

        ProgForm->SetStage(TRunStage::Extract);
        ProgForm->Update();
        run.Source->Inflate(run.CurrentDay);
        PumpMessages();
        if (stopped())
            return TDayEnd::Stopped;

        ProgForm->SetStage(TRunStage::Save);
        ProgForm->Update();
        std::optional<TDayFiles> files;
        try {
            run.Sink->DayText(run.CurrentDay, run.Source->Text());
            files.emplace(run.Sink->OpenDay(CheckedPairs()));
            // A day too large to hold counts the day before once written, then writes its own.
            if (run.WritesBehind)
                files->HoldDay([this, &run] { CountDayBehind(run); });
            FFilter.Run(run.Source->Text(), *files, *FWriter);
            run.Source->DoneWithText();
            if (!run.WritesBehind)
                run.Sink->CloseDay(*files);
        } catch (const std::exception& e) {
            throw EDayFailed(TDayOutcome::SaveFailed, e.what());
        }
        if (run.WritesBehind) {
            // The day before is counted first; this one is written while the next is filtered.
            CountDayBehind(run);
            try {
                run.Sink->CloseDayBehind(*files);
            } catch (const std::exception& e) {
                throw EDayFailed(TDayOutcome::SaveFailed, e.what());
            }
            run.DayBehind = run.CurrentDay;
            run.CountsBehind = true;
        }
        PumpMessages();
        if (stopped()) {
            // As a day written at once: its files have it, the count does not.
            run.CountsBehind = false;
            return TDayEnd::Stopped;
        }
        if (run.DayBehind) {
            run.CurrentDay += 1.0;
            return TDayEnd::Counted;
        }
    } catch (const EDayFailed& e) {
        // A failed day is skipped and counted; the window shows nothing of it.
        outcome = e.Outcome;
        detail = e.what();
    } catch (const std::exception& e) {
        outcome = TDayOutcome::DownloadFailed;
        detail = e.what();
    } catch (...) {
        outcome = TDayOutcome::DownloadFailed;
        detail = "unknown error";
    }
    StepProgress(run, outcome, detail);
    return TDayEnd::Counted;
}

} // namespace Vlt
