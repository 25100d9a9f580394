#include "engine/ActivityRow.h"
#include "engine/EngineAddress.h"
#include "engine/EngineClient.h"
#include "engine/EngineFilter.h"
#include "engine/LoadCheckpoint.h"
#include "engine/StoredId.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include <gmock/gmock.h>

namespace tarnview {
namespace {

using testing::ElementsAre;

Activity Sample() {
    Activity activity;
    activity.id = "3C6EF372-FE94-482A-8000-000000000002";
    activity.root = "9E3779B9-7F4A-4C15-8000-000000000001";
    activity.sponsor = "-";
    activity.caller = "somebody";
    activity.name = "price";
    activity.depth = 3;
    activity.process.number = 100;
    activity.beginThread = 11;
    activity.endThread = 12;
    activity.user = "ada";
    activity.hasBegin = activity.hasEnd = true;
    activity.begin = 1'700'000'000'000'000;
    activity.end = activity.begin + 2'345;
    activity.beginPlace = {"a.1.log", 99};
    activity.endPlace = {"a.log", 2};
    activity.elapsed = 0.002;
    activity.exclusive = 0.001;
    activity.childrenTime = 1'040;
    activity.childrenLoggedTime = 1'000;
    activity.result = "exception";
    activity.figures.hasCpu = true;
    activity.figures.ke = 12.5;
    activity.endBody = R"({"text":"é"})";
    return activity;
}

std::string BlockOf(const std::vector<ActivityRow>& rows) {
    NativeWriter writer;
    for (const ActivityRow& row : rows) {
        Write(row, writer);
    }
    return writer.Take();
}

ActivityRow SampleRow() {
    ActivityRow row;
    row.origin = {19'675, 7, 3, 1'002};
    row.beginLine = 899;
    row.wasOpen = true;
    row.activity = Sample();
    return row;
}

TEST(ActivityRowTest, ComesBackAsItWas) {
    TextPool files;
    std::vector<ActivityRow> rows;
    NativeReader reader([&](NativeReader& row) { rows.push_back(ReadActivityRow(row, files)); });
    ActivityRow open = SampleRow();
    open.origin.line = open.beginLine;
    open.activity.hasEnd = false;
    open.activity.end = open.activity.begin;
    open.activity.endPlace = {};

    // In pieces as they come from the network.
    for (const char byte : BlockOf({SampleRow(), open})) {
        reader.Take({&byte, 1});
    }
    reader.Finish();

    ASSERT_EQ(rows.size(), 2U);
    const Activity& activity = rows[0].activity;
    const Activity sample = Sample();
    EXPECT_EQ(rows[0].beginLine, 899U);
    EXPECT_EQ(rows[0].origin.line, 1'002U);
    EXPECT_TRUE(rows[0].wasOpen);
    EXPECT_EQ(activity.id, sample.id);
    EXPECT_EQ(activity.root, sample.root);
    EXPECT_EQ(activity.sponsor, "-");
    EXPECT_EQ(activity.caller, "somebody");
    EXPECT_EQ(activity.begin, sample.begin);
    EXPECT_EQ(activity.end, sample.end);
    EXPECT_EQ(activity.beginPlace, sample.beginPlace);
    EXPECT_EQ(activity.endPlace, sample.endPlace);
    EXPECT_EQ(activity.Duration(), sample.Duration());
    EXPECT_EQ(activity.ExclusiveTime(), sample.ExclusiveTime());
    EXPECT_EQ(activity.childrenTime, sample.childrenTime);
    EXPECT_EQ(activity.childrenLoggedTime, sample.childrenLoggedTime);
    EXPECT_TRUE(activity.figures.hasCpu);
    EXPECT_FALSE(activity.figures.hasAllocated);
    EXPECT_EQ(activity.figures.ke, 12.5);
    EXPECT_EQ(activity.endBody, sample.endBody);
    EXPECT_FALSE(rows[1].activity.hasEnd);
    EXPECT_EQ(rows[1].activity.end, sample.begin);
    EXPECT_EQ(rows[1].activity.beginPlace, sample.beginPlace);
}

TEST(NativeReaderTest, RefusesAnAnswerThatIsCut) {
    TextPool files;
    NativeReader reader([&](NativeReader& row) { ReadActivityRow(row, files); });
    const std::string block = BlockOf({SampleRow()});

    reader.Take(std::string_view(block).substr(0, block.size() - 1));

    EXPECT_THROW(reader.Finish(), EngineError);
}

TEST(NativeReaderTest, SaysWhatTheEngineSaysBehindItsAnswer) {
    TextPool files;
    NativeReader reader([&](NativeReader& row) { ReadActivityRow(row, files); });
    const std::string block = BlockOf({SampleRow()});
    std::string message;

    try {
        reader.Take(block + "Code: 241, e.displayText() = DB::Exception: Memory limit");
        reader.Finish();
    } catch (const EngineError& error) {
        message = error.what();
    }

    EXPECT_THAT(message, testing::HasSubstr("Memory limit"));
}

TEST(StoredIdTest, KeepsTheTextOfWhatIsNoUuidInCapitals) {
    std::vector<std::string> ids;
    std::vector<bool> needText;
    for (const char* const id : {"",
                                 "-",
                                 "3C6EF372-FE94-482A-8000-00000000000A",
                                 "3c6ef372-fe94-482a-8000-00000000000a",
                                 "00000000-0000-0000-0000-000000000000",
                                 "3C6EF372+FE94-482A-8000-00000000000A"}) {
        const StoredId stored = StoredId::Of(id);
        ids.push_back(stored.Id());
        needText.push_back(!stored.text.empty());
    }

    EXPECT_THAT(ids,
                ElementsAre("",
                            "-",
                            "3C6EF372-FE94-482A-8000-00000000000A",
                            "3c6ef372-fe94-482a-8000-00000000000a",
                            "00000000-0000-0000-0000-000000000000",
                            "3C6EF372+FE94-482A-8000-00000000000A"));
    EXPECT_THAT(needText, ElementsAre(false, true, false, true, true, true));
}

class LoadCheckpointTest : public testing::Test {
protected:
    ~LoadCheckpointTest() override {
        std::remove(m_path.c_str());
        std::remove((m_path + ".lock").c_str());
    }

    const std::string m_path =
        testing::TempDir() + "checkpoint-" + std::to_string(getpid()) + ".loaded";
};

TEST_F(LoadCheckpointTest, ComesBackAsItWasSaved) {
    LoadCheckpoint saved;
    saved.loader = 1'234'567'890'123;
    saved.block = 17;
    saved.lines = 4'000;
    saved.files[LoadCheckpoint::IdOf("first line")] = {900, 4, 77};
    saved.open = std::string("\0block", 6);
    saved.pending.push_back({"activities", 19'675, 3, "day, id", std::string(300, '\x81')});
    saved.Save(m_path);

    LoadCheckpoint loaded;
    const bool isThere = loaded.Load(m_path);

    ASSERT_TRUE(isThere);
    EXPECT_EQ(loaded.loader, saved.loader);
    EXPECT_EQ(loaded.block, 17U);
    EXPECT_EQ(loaded.lines, 4'000U);
    EXPECT_EQ(loaded.files.at(LoadCheckpoint::IdOf("first line")).base, 77U);
    EXPECT_EQ(loaded.open, saved.open);
    ASSERT_EQ(loaded.pending.size(), 1U);
    EXPECT_EQ(loaded.pending[0].data, saved.pending[0].data);
    EXPECT_EQ(loaded.pending[0].rows, 3U);
}

TEST_F(LoadCheckpointTest, RefusesWhatIsDamaged) {
    LoadCheckpoint saved;
    saved.open = "something";
    saved.Save(m_path);
    {
        std::fstream file(m_path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(-2, std::ios::end);
        file.put('!');
    }

    LoadCheckpoint loaded;

    EXPECT_THROW(loaded.Load(m_path), std::runtime_error);
}

TEST_F(LoadCheckpointTest, IsUsedByOneLoaderAtATime) {
    const CheckpointLock first(m_path);

    EXPECT_THROW(const CheckpointLock second(m_path), std::runtime_error);
}

TEST(EngineAddressTest, HasAHostAndADatabase) {
    const EngineAddress address = EngineAddress::Parse("http://ada:secret@engine:8123/logs");

    EXPECT_EQ(address.url, "http://ada:secret@engine:8123/");
    EXPECT_EQ(address.database, "logs");
    EXPECT_EQ(address.Shown(), "http://engine:8123/logs");
    for (const char* const text : {"engine:8123/logs",
                                   "http://engine:8123",
                                   "http://engine:8123/",
                                   "http:///logs",
                                   "http://engine/logs;DROP",
                                   "http://engine/a/b"}) {
        EXPECT_THROW(EngineAddress::Parse(text), std::invalid_argument) << text;
    }
}

TEST(EngineFilterTest, IsExactOnlyWhereTheEngineSaysTheSame) {
    Filter plain;
    plain.names = {"load*", "it's"};
    plain.processes = {7};
    Filter shell;
    shell.names = {"load?"};

    const EngineFilter exact = EngineFilter::Of(plain);
    const EngineFilter wider = EngineFilter::Of(shell);

    EXPECT_TRUE(exact.isExact);
    EXPECT_EQ(exact.ended, R"((name LIKE 'load%' OR name = 'it\'s') AND pid IN (7))");
    EXPECT_FALSE(wider.isExact);
    EXPECT_EQ(wider.ended, "1");
}

TEST(EngineFilterTest, AsksForNoOpenActivitiesWhereNoneCanPass) {
    Filter failed;
    failed.isFailed = true;

    EXPECT_EQ(EngineFilter::Of(failed).open, "0");
    EXPECT_EQ(EngineFilter::Of({}).open, "1");
}

}  // namespace
}  // namespace tarnview
