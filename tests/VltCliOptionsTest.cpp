// SPDX-License-Identifier: MIT
// dizevidezo-cli's argument reading, in-process: each row an argument list and what it must give.
#include "VltCliOptions.h"
#include "VltDate.h"

#include <QtTest>

using namespace Vlt;

// Makes the vector a Qt meta-type, so that it can be a column of the data tables; QFETCH must name
// exactly this type to read it back.
Q_DECLARE_METATYPE(std::vector<std::string>)

namespace {

// 2024-06-15, the day the rows take as today.
const int Today = static_cast<int>(EncodeDate(2024, 6, 15));

// Puts the program's name in front, as argv has it, so that a row lists only what a user would
// type after it.
std::vector<std::string> Args(std::initializer_list<const char*> items)
{
    std::vector<std::string> args = { "dizevidezo-cli" };
    for (const char* item : items)
        args.emplace_back(item);
    return args;
}

} // namespace

// Both tests call the parser directly, so no program is started and nothing is fetched. Problems
// looks only at the text returned; Values needs that text to be empty and then reads the filled
// options.
class TVltCliOptionsTest : public QObject
{
    Q_OBJECT

private slots:
    void Problems_data()
    {
        QTest::addColumn<std::vector<std::string>>("args");
        QTest::addColumn<QString>("problem");
        QTest::newRow("no from") << Args({ "--to", "2024-01-02" }) << QStringLiteral("--from is missing (see --help)");
        QTest::newRow("stray word") << Args({ "fetch" })
                                    << QStringLiteral("unexpected argument \"fetch\" (see --help)");
        QTest::newRow("unknown option") << Args({ "--form", "2024-01-02" })
                                        << QStringLiteral("unknown option --form (see --help)");
        QTest::newRow("value missing") << Args({ "--from" }) << QStringLiteral("--from needs a value");
        QTest::newRow("empty pair") << Args({ "--from", "2024-01-02", "--pairs", "EURUSD,,GBPUSD" })
                                    << QStringLiteral("--pairs \"EURUSD,,GBPUSD\": an empty pair name");
        // There is no --from here either, yet the message is about --retries: a bad value is
        // reported ahead of a missing option.
        QTest::newRow("retries too many")
            << Args({ "--retries", "11" }) << QStringLiteral("--retries \"11\": not a number from 0 to 10");
        QTest::newRow("bars unknown") << Args({ "--bars=wide" })
                                      << QStringLiteral("--bars \"wide\": neither thin nor ohlc");
        // Each value is accepted elsewhere; it is the pair of them that is refused.
        QTest::newRow("thin mt4") << Args({ "--from", "2024-01-02", "--format", "mt4", "--bars", "thin" })
                                  << QStringLiteral("--bars thin: the mt4 format writes bars; leave --bars out or "
                                                    "give --bars ohlc");
        QTest::newRow("base url") << Args({ "--base-url", "ftp://x/" })
                                  << QStringLiteral("--base-url \"ftp://x/\": not an http:// or https:// address");
        QTest::newRow("not a date") << Args({ "--from", "2024-1-2", "--to", "2024-01-03" })
                                    << QStringLiteral("--from \"2024-1-2\": not a date of the form YYYY-MM-DD");
        // Well formed, unlike the row above, but 2023 is not a leap year, so the message differs.
        QTest::newRow("no such day") << Args({ "--from", "2023-02-29", "--to", "2024-01-03" })
                                     << QStringLiteral("--from \"2023-02-29\": no such day");
        // Without --help these arguments would fail for want of --from; an empty problem means
        // they were accepted.
        QTest::newRow("help wins") << Args({ "--help", "--pairs", "EURUSD" }) << QString();
    }

    void Problems()
    {
        QFETCH(std::vector<std::string>, args);
        QFETCH(QString, problem);
        TCliOptions options;
        // The whole text is compared, so a change of wording in the parser breaks the row. Today
        // is passed in, which keeps the results independent of the clock.
        QCOMPARE(QString::fromStdString(ParseCliOptions(args, options, Today)), problem);
    }

    // Every row must give the dates 2024-01-02 and 2024-01-05, since Values compares with these
    // two and has no column for them.
    void Values_data()
    {
        QTest::addColumn<std::vector<std::string>>("args");
        QTest::addColumn<int>("chart");
        QTest::addColumn<QString>("pairs");
        QTest::addColumn<bool>("ohlc");
        QTest::addColumn<QString>("baseUrl");
        // Covers small letters, a blank after the comma and a slash inside a pair; 4h is timeframe
        // index 6, and the address is the default.
        QTest::newRow("short names") << Args({ "--from=2024-01-02", "--to=2024-01-05", "--timeframe", "4h", "--pairs",
            "eurusd, GBP/JPY" }) << 6 << QStringLiteral("EURUSD GBPJPY")
                                     << false << QStringLiteral("http://www.forexite.com/free_forex_quotes/");
        QTest::newRow("window's name") << Args({ "--from", "2024-01-02", "--to", "2024-01-05", "--timeframe", "日足",
            "--pairs", "all" }) << 7 << QStringLiteral("all")
                                       << false << QStringLiteral("http://www.forexite.com/free_forex_quotes/");
        // No --pairs leaves the codes empty, csv without --bars gives bars, and the address gains
        // its closing slash.
        QTest::newRow("index, csv bars") << Args({ "--from", "2024-01-02", "--to", "2024-01-05", "--timeframe", "0",
            "--format", "csv", "--base-url", "http://127.0.0.1:9" })
                                         << 0 << QString() << true << QStringLiteral("http://127.0.0.1:9/");
    }

    void Values()
    {
        QFETCH(std::vector<std::string>, args);
        QFETCH(int, chart);
        QFETCH(QString, pairs);
        QFETCH(bool, ohlc);
        QFETCH(QString, baseUrl);
        TCliOptions options;
        QCOMPARE(QString::fromStdString(ParseCliOptions(args, options, Today)), QString());
        // An unset timeframe becomes -1, which no row expects, so it cannot pass for index 0.
        QCOMPARE(options.Chart.value_or(-1), chart);
        QStringList codes;
        // A full set is written as one word. Otherwise the codes come out in the order of
        // PairCodes, not as typed, and the expected text must follow that order.
        if (options.Pairs && options.Pairs->all())
            codes << QStringLiteral("all");
        else if (options.Pairs)
            for (int i = 0; i < PairCount; ++i)
                if (options.Pairs->test(static_cast<std::size_t>(i)))
                    codes << QString::fromUtf8(PairCodes[static_cast<std::size_t>(i)].data(), 6);
        QCOMPARE(codes.join(QLatin1Char(' ')), pairs);
        QCOMPARE(options.Bars == TBarMode::Ohlc, ohlc);
        QCOMPARE(QString::fromStdString(options.BaseUrl), baseUrl);
        QCOMPARE(options.FromDay, static_cast<int>(EncodeDate(2024, 1, 2)));
        QCOMPARE(options.ToDay, static_cast<int>(EncodeDate(2024, 1, 5)));
    }
};

QTEST_GUILESS_MAIN(TVltCliOptionsTest)
#include "VltCliOptionsTest.moc"
