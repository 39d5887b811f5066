/*
 * Pins down how device calibration records are written as text, read back, and kept as files in a
 * folder. The first tests work on text alone: records go through to_stored_text, and hand-written
 * text goes through parse_stored_text, whose values or error messages are checked. The folder
 * tests write files into a temporary folder, call load_calibrations, and compare the resulting
 * store with the folder and, in some tests, with the captured log. Where the log matters,
 * LogCapture is created before the load so that it is in place when the records are emitted. Saves
 * are expected to change the file and the store together, or neither.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <functional>

#include "calibration/calibration.hpp"
#include "codec/numbers.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace calibration;
using testing_support::LogCapture;
using testing_support::TempDirTest;
using namespace std::chrono;

common::UtcTime at(std::int64_t unix_ms) { return common::UtcTime(milliseconds(unix_ms)); }

// The ids are given in hex here but stored in decimal: 0x05F3 appears in the expected text as 1523
// and 0x00D2 as 210. The guid is a parameter because the store keys records by it and file names
// derive from it, so tests can make several distinct records with otherwise equal content.
DeviceCalibration sample(std::string guid = "raildriver:05f3:00d2") {
  DeviceCalibration d;
  d.guid = std::move(guid);
  d.display_name = "RailDriver";
  d.vendor_id = 0x05F3;
  d.product_id = 0x00D2;
  d.calibrated_at = at(1714566896789);  // 2024-05-01T12:34:56.789Z
  // Members are filled by position: min, max, center, sprung, noise_floor, user_reviewed,
  // inverted. Reordering the floats in the type would still compile here, and the mismatch would
  // then show up in the stored-form test, which puts each value beside its name.
  d.axes["0"] = AxisCalibration{-1.0f, 0.9f, 0.0f, true, 0.005f, false, false};
  return d;
}

// A stored file with the given axis object text for axis "0".
std::string file_with_axis(std::string_view axis) {
  // The axis text is spliced in unchecked, so a caller can pass a broken object or an array.
  // Everything around it is a valid record, which means a read error can be put down to the axis.
  // The closing "}}" ends the axes map and then the record.
  return R"({"schema_version":1,"guid":"g","display_name":"D","vendor_id":0,"product_id":0,)"
         R"("calibrated_at":"2024-05-01T12:00:00Z","axes":{"0":)" +
         std::string(axis) + "}}";
}
// Leaves out `inverted`, so every text built from it also relies on that member being optional.
constexpr std::string_view kFullAxis =
    R"({"min":-1,"max":1,"center":0,"sprung":true,"noise_floor":0.01,"user_reviewed":true})";

// Compares the complete text, so member order, two-space indentation and the lack of a final
// newline are all part of the stored form. Whole floats keep a ".0", as in -1.0.
TEST(CalibrationFile, StoredFormIsIndentedWithShortestFloats) {
  EXPECT_EQ(to_stored_text(sample()),
            "{\n"
            "  \"schema_version\": 1,\n"
            "  \"guid\": \"raildriver:05f3:00d2\",\n"
            "  \"display_name\": \"RailDriver\",\n"
            "  \"vendor_id\": 1523,\n"
            "  \"product_id\": 210,\n"
            "  \"calibrated_at\": \"2024-05-01T12:34:56.789Z\",\n"
            "  \"axes\": {\n"
            "    \"0\": {\n"
            "      \"min\": -1.0,\n"
            "      \"max\": 0.9,\n"
            "      \"center\": 0.0,\n"
            "      \"sprung\": true,\n"
            "      \"noise_floor\": 0.005,\n"
            "      \"user_reviewed\": false,\n"
            "      \"inverted\": false\n"
            "    }\n"
            "  }\n"
            "}");
  // An empty axes map stays on one line as {}. In the strings, the quote, backslash and newline
  // are escaped while é is written as its own UTF-8 bytes.
  auto empty = sample();
  empty.axes.clear();
  empty.display_name = "Quote \" and \\ and \n and é";
  auto text = to_stored_text(empty);
  EXPECT_NE(text.find("\"axes\": {}\n}"), std::string::npos);
  EXPECT_NE(text.find(R"("Quote \" and \\ and \n and é")"), std::string::npos);
  // serialize gives the same members in the same order as to_stored_text, but without whitespace.
  EXPECT_EQ(sample().serialize(),
            R"({"schema_version":1,"guid":"raildriver:05f3:00d2","display_name":"RailDriver",)"
            R"("vendor_id":1523,"product_id":210,"calibrated_at":"2024-05-01T12:34:56.789Z",)"
            R"("axes":{"0":{"min":-1.0,"max":0.9,"center":0.0,"sprung":true,)"
            R"("noise_floor":0.005,"user_reviewed":false,"inverted":false}}})");
}

// Each pair is checked both ways: the float must print as the given text, and strtof must turn
// that text back into the same float. The pairs sit around the switch to exponent form: 1.5e-6 is
// still written out as 0.0000015 while 1.5e-7 is not, and 1e13 already becomes 1e+13.
TEST(CalibrationFile, FloatsUseTheShortestFormThatReadsBack) {
  const std::pair<float, const char*> cases[] = {
      {1.0f, "1.0"},           {0.1f, "0.1"},
      {-0.0f, "-0.0"},         {0.0f, "0.0"},
      {-0.8f, "-0.8"},         {1e20f, "1e+20"},
      {1e-7f, "1e-7"},         {1.5e-6f, "0.0000015"},
      {1.5e-7f, "1.5e-7"},     {123456.0f, "123456.0"},
      {0.001234f, "0.001234"}, {3.4028235e38f, "3.4028235e+38"},
      {1e13f, "1e+13"},        {1234567.9f, "1234567.9"},
  };
  for (auto [v, text] : cases) {
    EXPECT_EQ(codec::format_f32_json(v), text);
    // This comparison treats -0.0 and 0.0 as equal, so the sign of zero is covered by the text
    // check above and not by this one.
    EXPECT_EQ(std::strtof(text, nullptr), v) << text;
  }
}

TEST(CalibrationFile, TimestampsKeepTheirPrecisionAndConvertOffsetsToUtc) {
  // Only the timestamp varies. The axes map is empty, so a failure to read comes from the time
  // text.
  auto with_time = [](std::string_view t) {
    return R"({"schema_version":1,"guid":"g","display_name":"D","vendor_id":0,"product_id":0,)"
           R"("calibrated_at":")" +
           std::string(t) + R"(","axes":{}})";
  };
  // The offset is subtracted to reach UTC: 14:00 at +02:00 becomes 12:00, and 00:30 at -01:00
  // becomes 01:30. Fractions are printed in groups of three digits, so .5 comes back as .500,
  // while six and nine digits come back unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"2024-05-01T12:00:00Z", "2024-05-01T12:00:00Z"},
      {"2024-05-01T14:00:00+02:00", "2024-05-01T12:00:00Z"},
      {"2024-05-01T00:30:00-01:00", "2024-05-01T01:30:00Z"},
      {"2024-05-01T12:00:00.5Z", "2024-05-01T12:00:00.500Z"},
      {"2024-05-01T12:00:00.000001Z", "2024-05-01T12:00:00.000001Z"},
      {"2024-05-01T12:00:00.123456789Z", "2024-05-01T12:00:00.123456789Z"},
  };
  for (auto [in, out] : cases) {
    auto r = parse_stored_text(with_time(in));
    ASSERT_TRUE(r) << in << ": " << r.error();
    EXPECT_EQ(common::format_rfc3339(r->calibrated_at), out);
  }
  // In turn: a day that February does not have, a time without an offset, plain words, and an hour
  // past 23. A missing offset is an error and is not taken to mean UTC.
  for (const char* bad :
       {"2024-02-30T12:00:00Z", "2024-05-01T12:00:00", "yesterday", "2024-05-01T25:00:00Z"}) {
    EXPECT_FALSE(parse_stored_text(with_time(bad))) << bad;
  }
}

// Each case holds a text and a piece of the expected error. Several texts stop right after the
// faulty member, such as the one ending at vendor_id 70000. They still expect the error about that
// value, which shows that a bad value is reported as it is met, before any check for missing
// members.
TEST(CalibrationFile, ReaderRules) {
  struct Case {
    const char* name;
    std::string text;
    const char* error;  // nullptr: reads
  };
  // The base text reads without error, so the cases that add to it, such as a byte-order mark in
  // front or an "x" behind, fail because of the addition alone.
  const std::string base = file_with_axis(kFullAxis);
  const Case cases[] = {
      {"full record", base, nullptr},
      {"inverted may be missing", base, nullptr},
      {"noise_floor may not",
       file_with_axis(R"({"min":-1,"max":1,"center":0,"sprung":true,"user_reviewed":true})"),
       "missing field `noise_floor`"},
      {"a member twice in the record", R"({"guid":"a","guid":"b","schema_version":1})",
       "duplicate field `guid`"},
      {"a member twice in an axis",
       file_with_axis(
           R"({"min":-1,"min":0,"max":1,"center":0,"sprung":true,"noise_floor":0,"user_reviewed":true})"),
       "duplicate field `min`"},
      {"a missing member", R"({"schema_version":1,"guid":"g"})", "missing field `display_name`"},
      {"null for a float",
       file_with_axis(
           R"({"min":null,"max":1,"center":0,"sprung":true,"noise_floor":0,"user_reviewed":true})"),
       "invalid type: null, expected f32"},
      {"null for a string", R"({"schema_version":1,"guid":null})",
       "invalid type: null, expected a string"},
      {"string for a boolean",
       file_with_axis(
           R"({"min":-1,"max":1,"center":0,"sprung":"yes","noise_floor":0,"user_reviewed":true})"),
       "invalid type: string \"yes\", expected a boolean"},
      {"vendor id too large",
       R"({"schema_version":1,"guid":"g","display_name":"D","vendor_id":70000})",
       "invalid value: integer `70000`, expected u16"},
      {"vendor id with a fraction",
       R"({"schema_version":1,"guid":"g","display_name":"D","vendor_id":1.0})",
       "invalid type: floating point `1.0`, expected u16"},
      {"negative schema version", R"({"schema_version":-1})",
       "invalid value: integer `-1`, expected u32"},
      {"byte-order mark", "\xEF\xBB\xBF" + base, "expected value"},
      {"trailing text", base + " x", "trailing characters"},
      {"nothing but whitespace around", " \t\r\n" + base + "\n ", nullptr},
      {"axes not a map",
       R"({"schema_version":1,"guid":"g","display_name":"D","vendor_id":0,"product_id":0,"calibrated_at":"2024-05-01T12:00:00Z","axes":[]})",
       "invalid type: sequence, expected a map"},
      {"record as an array",
       R"([7,"g","D",1,2,"2024-05-01T12:00:00Z",{"0":[-1,1,0,true,0.01,true]}])", nullptr},
      {"record array too short", R"([7,"g","D"])", "invalid length 3"},
      {"axis array too long", file_with_axis("[-1,1,0,true,0.01,true,false,1]"),
       "trailing characters"},
      {"not a record", "42", "invalid type: integer `42`, expected struct DeviceCalibration"},
  };
  // The message is searched for a substring, which keeps the table free of exact positions. The
  // separate check for " line " makes sure that every refusal still tells the user where in the
  // text it happened.
  for (const auto& c : cases) {
    auto r = parse_stored_text(c.text);
    if (c.error == nullptr) {
      EXPECT_TRUE(r) << c.name << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_NE(r.error().find(c.error), std::string::npos) << c.name << ": " << r.error();
      EXPECT_NE(r.error().find(" line "), std::string::npos) << c.name << ": " << r.error();
    }
  }
}

TEST(CalibrationFile, ReadValuesAndErrorPosition) {
  // Covers what the reader tolerates: a schema_version other than 1, an unknown member with nested
  // content, and an axis given as an array. Unlike a repeated member of the record or of an axis,
  // a repeated key in the axes map is not an error.
  auto r = parse_stored_text(
      R"({"schema_version":2,"guid":"g","display_name":"D","vendor_id":1,"product_id":2,)"
      R"("calibrated_at":"2024-05-01T12:00:00Z","extra":[1,{"x":null}],)"
      R"("axes":{"3":{"min":-1,"max":1,"center":0,"sprung":true,"noise_floor":0,"user_reviewed":true},)"
      R"("3":{"min":-0.5,"max":0.5,"center":0.1,"sprung":false,"noise_floor":0.02,"user_reviewed":false,"inverted":true},)"
      R"("01":[-2,2,0,false,0,false]}})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->schema_version, 2u);
  ASSERT_EQ(r->axes.size(), 2u);
  // A key given twice in the axes keeps the later value.
  EXPECT_EQ(r->axes.at("3"), (AxisCalibration{-0.5f, 0.5f, 0.1f, false, 0.02f, false, true}));
  // "01" and "3" are separate text keys, and "01" keeps its leading zero. Its array has six
  // elements, so inverted is absent and reads as false.
  EXPECT_FALSE(r->axes.at("01").inverted);

  // A missing member can be known only once the object ends, so the position is that of the
  // closing brace: fourth line, first column, both counted from 1.
  auto missing = parse_stored_text("{\n  \"schema_version\": 1,\n  \"guid\": \"g\"\n}");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing field `display_name` at line 4 column 1");
}

class CalibrationFolderTest : public TempDirTest {
 protected:
  // Gives valid file contents for a guid. The file name is left to the caller, which lets tests
  // store a record under a name that does not match its guid.
  std::string file_for(std::string guid) {
    auto d = sample(std::move(guid));
    return to_stored_text(d);
  }
};

// Only a.json and c.d.json qualify. The extension is compared with its case, so b.JSON is passed
// over; a file named just .json has no extension by the rules of std::filesystem::path; and
// e.json.bak ends in .bak.
TEST_F(CalibrationFolderTest, LoadsLowerCaseJsonExtensionsOnly) {
  LogCapture log;
  dir_.write("a.json", file_for("a"));
  dir_.write("b.JSON", "not json");
  dir_.write(".json", "not json");
  dir_.write("notes.txt", "not json");
  dir_.write("c.d.json", file_for("c"));
  dir_.write("e.json.bak", "not json");
  auto store = load_calibrations(dir_.path());
  ASSERT_TRUE(store) << store.error().message();
  auto list = store->list();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(store->get("a"));
  EXPECT_TRUE(store->get("c"));
  EXPECT_EQ(store->folder(), dir_.path());
  bool logged = false;
  // The results are or-ed together over all captured records, so other log lines before or after
  // the expected one do not matter.
  for (const auto& r : log.records()) {
    logged |= r.message == "calibrations loaded" && r.target == "calibration" &&
              r.field("count") == "2" && r.level == logging::Level::Info;
  }
  EXPECT_TRUE(logged);
}

// Three files hold two different guids, and the expected count is 2. The count in the log is
// therefore of records in the store, not of files read. Which of the two files for "same" supplied
// the record is not checked.
TEST_F(CalibrationFolderTest, RecordsAreKeyedByTheirStoredGuid) {
  LogCapture log;
  dir_.write("one.json", file_for("same"));
  dir_.write("two.json", file_for("same"));
  dir_.write("elsewhere.json", file_for("raildriver:05f3:00d2"));
  auto store = load_calibrations(dir_.path());
  ASSERT_TRUE(store);
  EXPECT_EQ(store->list().size(), 2u);
  bool counted = false;
  for (const auto& r : log.records())
    counted |= r.message == "calibrations loaded" && r.field("count") == "2";
  EXPECT_TRUE(counted);

  // Saving the mismatched record writes the file named after its guid; both load next time.
  ASSERT_TRUE(save_calibration(*store, *store->get("raildriver:05f3:00d2")));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "raildriver_05f3_00d2.json"));
  // Saving does not remove the file the record was loaded from, so from here on two files carry
  // the same guid.
  EXPECT_TRUE(std::filesystem::exists(dir_ / "elsewhere.json"));
}

// Neither config nor calibrations exists yet, so the first save has to create both levels. Loading
// treats a missing folder as an empty set and not as an error, and it does not log the summary
// line.
TEST_F(CalibrationFolderTest, MissingFolderGivesAnEmptyStoreAndFirstSaveCreatesIt) {
  LogCapture log;
  auto folder = dir_ / "config" / "calibrations";
  auto store = load_calibrations(folder);
  ASSERT_TRUE(store);
  EXPECT_TRUE(store->list().empty());
  EXPECT_FALSE(log.contains("calibrations loaded"));
  ASSERT_TRUE(save_calibration(*store, sample()));
  EXPECT_TRUE(std::filesystem::exists(folder / "raildriver_05f3_00d2.json"));
}

// Each file that cannot load is set aside on its own (its bytes kept), and the others load.
TEST_F(CalibrationFolderTest, AFileThatDoesNotLoadIsSetAsideAndTheOthersLoad) {
  // Trailing whitespace is allowed by the reader, so this text would parse. Adding the full limit
  // in spaces to a non-empty record puts it over the limit whatever that limit is, which leaves
  // size as the one reason to refuse it.
  std::string padded = file_with_axis(kFullAxis);
  padded.append(kCalibrationFileMaxBytes, ' ');
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    std::string error;  // the start of the logged error after the path
  };
  const auto text = [](std::string contents) {
    return [contents](const std::filesystem::path& p) {
      std::ofstream(p, std::ios::binary) << contents;
    };
  };
  // Each entry fails at a different point: in the record's content, on a float beyond the f32
  // range, on text encoding, on size, and on file type. Byte 40 of the latin1 text falls inside
  // the display_name key, where 0xE9 followed by an ASCII letter is not valid UTF-8. The FIFO
  // matters because a plain open for reading would block until someone opened it for writing.
  const std::vector<Case> cases = {
      {"bad.json", text(file_with_axis(R"({"min":-1})")), "missing field `max`"},
      {"huge.json",
       text(file_with_axis(
           R"({"min":-1,"max":1e39,"center":0,"sprung":true,"noise_floor":0,"user_reviewed":true})")),
       "invalid value: floating point `1e39`, expected f32"},
      {"latin1.json", text(file_with_axis(kFullAxis).replace(40, 1, "\xE9")),
       "stream did not contain valid UTF-8"},
      {"big.json", text(padded),
       "larger than " + std::to_string(kCalibrationFileMaxBytes) + " bytes"},
      {"fifo.json", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "not a regular file"},
      {"folder.json", [](const auto& p) { std::filesystem::create_directories(p / "x"); },
       "not a regular file"},
  };
  dir_.write("good.json", file_for("good"));
  for (const Case& c : cases) c.make(dir_ / c.name);
  // Capturing starts after the files are made and before the load, so the records searched below
  // come from the load.
  LogCapture logs;
  auto store = load_calibrations(dir_.path());  // returns: nothing waits for a writer
  ASSERT_TRUE(store) << store.error().message();
  ASSERT_EQ(store->list().size(), 1u);
  EXPECT_TRUE(store->get("good"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // symlink_status looks at the entry itself without opening it, which suits the FIFO and the
    // folder as well as plain files.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir_ / c.name)));
    // The suffix is added to the whole name, giving bad.json.bak. Its extension is then .bak, and
    // that keeps the next load from picking it up.
    const auto kept = dir_ / (std::string(c.name) + ".bak");
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(kept)));
    bool logged = false;
    for (const auto& r : logs.records()) {
      logged |=
          r.message == "calibration file does not load; set it aside" &&
          r.field("kept_as") == kept.string() &&
          r.field("error").find((dir_ / c.name).string() + ": " + c.error) != std::string::npos;
    }
    EXPECT_TRUE(logged) << c.error;
  }
  // Even the file refused for its size keeps its full length when it is set aside.
  EXPECT_EQ(std::filesystem::file_size(dir_ / "big.json.bak"), padded.size());

  // The next start finds only the good file; the backups are not calibration files.
  auto again = load_calibrations(dir_.path());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->list().size(), 1u);
}

// A missing folder gives an empty store, but a path that exists and is not a folder is an error.
// The error carries the path that was passed in.
TEST_F(CalibrationFolderTest, AFolderThatCannotBeListedFailsWithIo) {
  // A file where the folder should be cannot be listed.
  auto file = dir_.write("plain", "x");
  auto r = load_calibrations(file);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Io);
  EXPECT_EQ(r.error().path, file);
  // rfind with start position 0 can match only at the beginning, so this checks the prefix and
  // leaves the system's own reason text open.
  EXPECT_EQ(r.error().message().rfind("IO error reading calibration file ", 0), 0u);
}

// The store is built directly on the folder, without a load. The second save uses the same guid,
// so it must replace the first file, and the count of one entry also shows that no temporary file
// is left in the folder.
TEST_F(CalibrationFolderTest, SaveReplacesTheFileAndTheStoreRecord) {
  CalibrationStore store(dir_.path());
  auto first = sample();
  ASSERT_TRUE(save_calibration(store, first));
  auto second = sample();
  second.axes["1"] = AxisCalibration{0.0f, 1.0f, 0.5f, false, 0.0f, true, true};
  ASSERT_TRUE(save_calibration(store, second));
  EXPECT_EQ(dir_.read("raildriver_05f3_00d2.json"), to_stored_text(second));
  EXPECT_EQ(store.get(second.guid), second);
  int files = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir_.path())) ++files;
  EXPECT_EQ(files, 1);

  // A fresh load must give back a record equal to the one saved, including the calibration time
  // and both axes.
  auto loaded = load_calibrations(dir_.path());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->get(second.guid), second);
}

TEST_F(CalibrationFolderTest, UnknownMembersAreDroppedOnTheNextSave) {
  auto text = file_for("g");
  // Position 1 is just after the opening brace, so the extra member comes first in an otherwise
  // valid record. It has no place in the loaded record, so saving that record writes the file
  // without it.
  text.insert(1, "\"comment\": \"hello\",");
  dir_.write("g.json", text);
  auto store = load_calibrations(dir_.path());
  ASSERT_TRUE(store);
  ASSERT_TRUE(save_calibration(*store, *store->get("g")));
  EXPECT_EQ(dir_.read("g.json").find("comment"), std::string::npos);
}

// Both "a:b" and "a.b" give the stem a_b. The store keys by the full guid and holds two records,
// but the second save overwrites the first one's file, so a later load finds just "a.b". An empty
// guid gives a file named .json, which the load skips for having no extension.
TEST_F(CalibrationFolderTest, GuidsThatShareAStemShareAFileAndAnEmptyGuidIsNotLoaded) {
  CalibrationStore store(dir_.path());
  ASSERT_TRUE(save_calibration(store, sample("a:b")));
  ASSERT_TRUE(save_calibration(store, sample("a.b")));
  EXPECT_NE(dir_.read("a_b.json").find("\"a.b\""), std::string::npos);
  EXPECT_EQ(store.list().size(), 2u);

  ASSERT_TRUE(save_calibration(store, sample("")));
  EXPECT_TRUE(std::filesystem::exists(dir_ / ".json"));
  auto loaded = load_calibrations(dir_.path());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->list().size(), 1u);
  EXPECT_TRUE(loaded->get("a.b"));
}

TEST_F(CalibrationFolderTest, FailedSaveChangesNeitherFileNorStore) {
  CalibrationStore store(dir_.path());
  ASSERT_TRUE(save_calibration(store, sample()));
  // Kept as the reference for both failures below, since a refused save must leave these exact
  // bytes in place.
  const auto before = dir_.read("raildriver_05f3_00d2.json");

  // A value that a file cannot hold is refused.
  auto bad = sample();
  // JSON has no way to write infinity, so the save has to be refused before the existing file is
  // touched. The error names the file that would have been written.
  bad.axes["0"].max = std::numeric_limits<float>::infinity();
  auto refused = save_calibration(store, bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::Io);
  EXPECT_EQ(refused.error().path, dir_ / "raildriver_05f3_00d2.json");
  EXPECT_EQ(dir_.read("raildriver_05f3_00d2.json"), before);
  EXPECT_EQ(store.get(bad.guid), sample());

  // The folder cannot be created: a file stands in its place.
  auto blocked_path = dir_.write("blocked", "x");
  CalibrationStore blocked(blocked_path / "calibrations");
  auto r = save_calibration(blocked, sample());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Io);
  // When the folder cannot be made, the error names the folder and not the file inside it.
  EXPECT_EQ(r.error().path, blocked_path / "calibrations");
  EXPECT_FALSE(blocked.get(sample().guid));

  // Root ignores permission bits, so the save would succeed and the checks would fail; the block
  // is skipped for it. Mode 0500 stops entries from being created or renamed in the folder but
  // does not by itself stop an existing file from being rewritten. The expected refusal therefore
  // depends on the save going through a new folder entry.
  if (::geteuid() != 0) {
    // The file cannot be written: the folder is read-only.
    ::chmod(dir_.path().c_str(), 0500);
    auto other = sample();
    other.display_name = "changed";
    auto denied = save_calibration(store, other);
    ::chmod(dir_.path().c_str(), 0700);
    // The folder is made writable again before this check, because a failed ASSERT returns from
    // the test at once and would leave the folder read-only.
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().path, dir_ / "raildriver_05f3_00d2.json");
    EXPECT_EQ(store.get(other.guid)->display_name, "RailDriver");
    EXPECT_EQ(dir_.read("raildriver_05f3_00d2.json"), before);
  }
}

// The new list replaces the whole set, so "a" is gone from the store while its file stays. Of the
// two records for "b" the later one wins, which makes three inputs give two records.
TEST_F(CalibrationFolderTest, ReplaceAllSwapsTheSetAndLeavesFiles) {
  CalibrationStore store(dir_.path());
  ASSERT_TRUE(save_calibration(store, sample("a")));
  auto b1 = sample("b");
  auto b2 = sample("b");
  b2.display_name = "later";
  store.replace_all({b1, sample("c"), b2});
  EXPECT_FALSE(store.get("a"));
  EXPECT_EQ(store.get("b")->display_name, "later");
  EXPECT_EQ(store.list().size(), 2u);
  store.replace_all({});
  EXPECT_TRUE(store.list().empty());
  EXPECT_TRUE(std::filesystem::exists(dir_ / "a.json"));
}

// ASCII letters, digits, "-" and "_" are kept. In "é/€ x" the four characters before the x take 2,
// 1, 3 and 1 bytes, so replacing byte by byte would give seven underscores where four are
// expected.
TEST(CalibrationNames, FileStemReplacesEachOtherCharacterOnce) {
  const std::pair<const char*, const char*> cases[] = {
      {"raildriver:05f3:00d2", "raildriver_05f3_00d2"},
      {"sdl:030000005e0400008e02000010010000", "sdl_030000005e0400008e02000010010000"},
      {"a.b", "a_b"},
      {"A-z_9", "A-z_9"},
      {"é/€ x", "____x"},  // one "_" per character, however many bytes it takes
      {"", ""},
  };
  for (auto [guid, stem] : cases) EXPECT_EQ(file_stem(guid), stem) << guid;
}

// The kind chooses the opening words of the message, and the path and source follow it. debug
// instead names the kind and quotes each field, so the two forms are not interchangeable in logs
// or comparisons.
TEST(CalibrationErrors, TextsNameThePathAndTheSource) {
  Error io{ErrorKind::Io, "/cfg/calibrations", "Permission denied"};
  EXPECT_EQ(io.message(), "IO error reading calibration file /cfg/calibrations: Permission denied");
  Error parse{ErrorKind::Parse, "/cfg/calibrations/a.json",
              "missing field `axes` at line 1 column 9"};
  EXPECT_EQ(parse.message(),
            "Failed to parse calibration file /cfg/calibrations/a.json: missing field `axes` at "
            "line 1 column 9");
  EXPECT_EQ(io.debug(), R"(Io { path: "/cfg/calibrations", source: "Permission denied" })");
}

}  // namespace
