// The preset file: the exact bytes of a written file, the three format
// versions read back, value forms and conversions, names that must become
// well-formed XML, and files that are skipped whole.
#include <QBuffer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <cmath>
#include <functional>
#include <random>

#include "presets/presetformat.h"
#include "presets/presetreader.h"
#include "presets/presetwriter.h"
#include "presets_support.h"

namespace {

// The item of the golden file.
void fillGoldenItem(PresetItem& item) {
    item.setName(QStringLiteral("My  Sunset"));
    // The ampersand here and the angle brackets, quotes and line feed of the description below put
    // the writer's escaping to the test, in the golden bytes and in the round trip alike.
    item.setAuthor(QStringLiteral("Ann & Bob"));
    item.setDesc(QStringLiteral("Warm <light>\nsecond \"line\""));
    item.setCreateDate(QStringLiteral("2024-05-17"));
    item.setGoodFor(QStringLiteral("Nature and Landscape"));
    // Set so that the round trip can show the reader ignoring it: goodFor2 comes back empty.
    item.setGoodFor2(QStringLiteral("Black and White"));
    item.setMyRating(1);
    item.setRating(1);
    item.setCategory(QStringLiteral("MyQuorvel"));
    item.setModifiable(true);
    const piParam p = sampleParams();
    item.setParams(&p);
}

class PresetFile : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    QString path(const char* name) const { return dir_.filePath(QLatin1String(name)); }
    int read(const QString& file) { return reader_.readFile(file); }
    // The cast is unchecked. It holds because the reader alone fills the list, and row has to be
    // below list_.count(), as QListWidget returns null for a row it does not have.
    PresetItem* item(int row) { return static_cast<PresetItem*>(list_.item(row)); }
    // Writes item and reads the file back into the list; the new item.
    PresetItem* roundTrip(const PresetItem& written) {
        // One file name serves each call, so a later round trip overwrites the earlier file. The
        // test of preset names opens this file again after the call.
        const QString file = path("round.zqp");
        EXPECT_TRUE(PresetWriter(nullptr).writeXmlFile(file, &written));
        const int before = list_.count();
        EXPECT_EQ(read(file), 1) << fileBytes(file).toStdString();
        // The new item sits in the row that was one past the end before the read. Null means the
        // count did not grow by exactly one, so callers check the result before they use it.
        return list_.count() == before + 1 ? item(before) : nullptr;
    }

    QTemporaryDir dir_;
    QListWidget list_;
    ScriptedPrompter prompter_;
    // Declared after the list and the prompter because it is given their addresses: they are built
    // before it and destroyed after it. The text is the name of the element that holds the
    // presets; a file without that element adds nothing.
    PresetReader reader_{QStringLiteral("QuorvelTessora"), &list_, &prompter_};
};

// The document declared as UTF-7 (its bytes are the same in it).
QByteArray inUtf7(QByteArray document) {
    // Changes its own copy, taken by value. Plain letters read the same in UTF-7, but a + starts a
    // coded run: +2AA- in a value becomes U+D800, which valid UTF-8 cannot express.
    return document.replace("encoding=\"UTF-8\"", "encoding=\"UTF-7\"");
}

// The document up to and a little into the given tag.
QByteArray cut(const QByteArray& document, const char* tag) { return document.left(document.indexOf(tag) + 5); }

}  // namespace

TEST_F(PresetFile, WrittenBytesAreTheGoldenDocument) {
    PresetItem item(nullptr, PresetItem::kType);
    fillGoldenItem(item);
    ASSERT_TRUE(PresetWriter(nullptr).writeXmlFile(path("golden.zqp"), &item));
    // Compared byte for byte, so a change in attribute order, spacing or escaping fails here even
    // when the reader would still accept the file.
    EXPECT_EQ(fileBytes(path("golden.zqp")).toStdString(), fileBytes(fixture("golden-v3.zqp")).toStdString());
}

TEST_F(PresetFile, ValuesAreWrittenTimesAThousandWithSixSignificantDigits) {
    // The scaled value is rounded to six significant digits: 0.1234567 becomes 123.4567 and is
    // written 123.457, while 99.99999 becomes 99999.99 and rounds up to 100000. Scaled values
    // below 0.0001 take the exponent form, so 1e-7 is written 0.0001 but 1e-9 is written 1e-06.
    const struct {
        double value;
        const char* text;
    } cases[] = {{0.3, "300"},       {-0.25, "-250"},     {10.0, "10000"},       {0.1234567, "123.457"},
                 {1e-9, "1e-06"},    {2.5e-8, "2.5e-05"}, {1e-7, "0.0001"},      {0.0, "0"},
                 {99.9999, "99999.9"}, {99.99999, "100000"}, {-1e-8, "-1e-05"}};
    // The table is reached by index, so its order counts: 9 has to be brightness, as the name
    // check confirms, and 13 and 0 below have to be edgeType and outputMode.
    const presetformat::ParamField& brightness = presetformat::paramFields()[9];
    ASSERT_STREQ(brightness.name, "Brightness");
    for (const auto& c : cases) {
        piParam p{};
        p.brightness = c.value;
        EXPECT_EQ(presetformat::writtenValue(p, brightness), QLatin1String(c.text)) << c.value;
    }
    piParam p{};
    p.edgeType = -3;
    EXPECT_EQ(presetformat::writtenValue(p, presetformat::paramFields()[13]), QStringLiteral("-3000"));
    p.outputMode = 2147483647;  // written in 64 bits, not wrapped
    EXPECT_EQ(presetformat::writtenValue(p, presetformat::paramFields()[0]), QStringLiteral("2147483647000"));
}

TEST_F(PresetFile, EveryParameterComesBackToSixSignificantDigits) {
    // The fixed seed makes each run draw the same values, so a failure can be repeated.
    std::mt19937 draw(12345);
    // Draws the exponent, not the value, so that sizes from 1e-9 to 100 are spread evenly over the
    // powers of ten and the exponent form of the text is covered too.
    std::uniform_real_distribution<double> magnitude(-9.0, 2.0);
    std::uniform_int_distribution<int> integer(-7, 7);
    for (int round = 0; round < 40; ++round) {
        piParam p{};
        for (const presetformat::ParamField& f : presetformat::paramFields()) {
            // Each table row points at its member of piParam, and kind tells whether the real or
            // the integer pointer may be used. Real values are positive in even rounds and
            // negative in odd ones.
            if (f.kind == presetformat::FieldKind::Real)
                p.*f.real = (round % 2 ? -1.0 : 1.0) * std::pow(10.0, magnitude(draw));
            else
                p.*f.integer = integer(draw);
        }
        PresetItem written(nullptr, PresetItem::kType);
        written.setName(QStringLiteral("Round %1").arg(round));
        written.setParams(&p);
        PresetItem* back = roundTrip(written);
        ASSERT_NE(back, nullptr);
        const piParam q = back->params();
        for (const presetformat::ParamField& f : presetformat::paramFields()) {
            if (f.kind != presetformat::FieldKind::Real) {
                // Integers must match exactly: -7 is written as -7000 and divides back with
                // nothing left over.
                EXPECT_EQ(q.*f.integer, p.*f.integer) << f.name;
                continue;
            }
            const double want = p.*f.real;
            // Six significant digits leave a relative error of up to 5e-6, worst just above a
            // power of ten: 1.000005 comes back as 1 or 1.00001. The tolerance scales with the
            // value, since a fixed one would hide any loss in values near 1e-9.
            EXPECT_NEAR(q.*f.real, want, std::fabs(want) * 5e-6) << f.name << " in round " << round;
        }
    }
}

TEST_F(PresetFile, DescriptiveDataComesBackAndTheCopyIsTheUsersOwn) {
    PresetItem written(nullptr, PresetItem::kType);
    fillGoldenItem(written);
    written.setModifiable(false);  // a predefined preset, exported
    written.setAuthorId(QStringLiteral("member42"));
    written.setWebUrl(QStringLiteral("http://community.example/member42/"));
    written.setSeqNum(17);
    // Two different ratings, so that a mix-up of the two cannot pass, as it could with the equal
    // ratings of the golden item.
    written.setMyRating(4);
    written.setRating(5);
    PresetItem* back = roundTrip(written);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->name(), QStringLiteral("My  Sunset")) << "the name comes from NAME, two blanks and all";
    EXPECT_EQ(back->text(), back->name());
    EXPECT_EQ(back->author(), written.author());
    EXPECT_EQ(back->authorId(), QStringLiteral("member42"));
    EXPECT_EQ(back->webUrl(), written.webUrl());
    EXPECT_EQ(back->description(), written.description());
    EXPECT_EQ(back->seqNum(), 17);
    EXPECT_TRUE(back->isModifiable()) << "every written file says Mod=\"1\"";
    EXPECT_EQ(back->createDate(), QStringLiteral("2024-05-17"));
    EXPECT_EQ(back->goodFor(), QStringLiteral("Nature and Landscape"));
    EXPECT_EQ(back->goodFor2(), QString()) << "AlsoGoodFor is not read";
    EXPECT_EQ(back->myRating(), 4);
    EXPECT_EQ(back->rating(), 5);
    EXPECT_EQ(back->category(), QStringLiteral("MyQuorvel"));
    EXPECT_EQ(back->versionMajor(), 3);
    EXPECT_EQ(back->versionMinor(), 0);
    EXPECT_EQ(back->fileName(), path("round.zqp"));
    EXPECT_EQ(back->type(), PresetItem::kType);
}

TEST_F(PresetFile, TheSecondFormatReadsScaledShortKeys) {
    ASSERT_EQ(read(fixture("version2.zqp")), 2);
    PresetItem* glow = item(0);
    EXPECT_EQ(glow->name(), QStringLiteral("Soft Glow"));
    EXPECT_EQ(glow->text(), QStringLiteral("Soft Glow"));
    EXPECT_EQ(glow->author(), QStringLiteral("Quorvel Works"));
    EXPECT_EQ(glow->description(), QStringLiteral("Gentle glow"));
    EXPECT_FALSE(glow->isModifiable()) << "no Mod: predefined";
    EXPECT_EQ(glow->versionMajor(), 2);
    EXPECT_EQ(glow->versionMinor(), 0) << "\"2.1\": the second character is the dot";
    // Data the file does not give must come back empty, not filled with a default.
    for (const QString& empty : {glow->authorId(), glow->webUrl(), glow->createDate(), glow->goodFor(),
                                 glow->category()})
        EXPECT_TRUE(empty.isEmpty());
    const piParam p = glow->params();
    EXPECT_EQ(p.outputMode, 0);
    EXPECT_EQ(p.colorspace, 1) << "1000.0 read as a real number";
    EXPECT_DOUBLE_EQ(p.tessoraSize, 0.25);
    EXPECT_DOUBLE_EQ(p.featureBoost, 1.5);
    EXPECT_DOUBLE_EQ(p.detailsStrength, 0.5);
    EXPECT_DOUBLE_EQ(p.detailsBoost, 2.0);
    EXPECT_DOUBLE_EQ(p.detailsSize, 0.3);
    EXPECT_DOUBLE_EQ(p.removeSmall, 0.1);
    EXPECT_DOUBLE_EQ(p.removeWeak, 0.05);
    EXPECT_DOUBLE_EQ(p.brightness, -0.1);
    EXPECT_DOUBLE_EQ(p.contrast, 1.2);
    EXPECT_DOUBLE_EQ(p.saturation, 0.8);
    EXPECT_DOUBLE_EQ(p.saturationBoost, 1.5);
    EXPECT_EQ(p.edgeType, 2) << "2999 / 1000 truncated";
    EXPECT_EQ(p.inverseEdgeColor, 1);
    EXPECT_DOUBLE_EQ(p.edgeStrength, 0.75);
    EXPECT_DOUBLE_EQ(p.tessoraEdge, 0.4);
    EXPECT_DOUBLE_EQ(p.reduceWeak, 20.0);
    EXPECT_DOUBLE_EQ(p.reduceSmall, 0.15);
    EXPECT_DOUBLE_EQ(p.fattenEdge, 2.5);

    PresetItem* ink = item(1);
    EXPECT_EQ(ink->name(), QStringLiteral("Ink Lines"));
    EXPECT_TRUE(ink->isModifiable());
    EXPECT_EQ(ink->params().outputMode, 2);
    EXPECT_EQ(ink->params().edgeType, -1) << "-1500 truncated toward zero";
    EXPECT_EQ(ink->fileName(), glow->fileName()) << "both presets live in the one file";
}

// Unlike the later formats, this one is read without dividing by a thousand: 1.7 for the colour
// space is cut to 1, where a division would leave 0.
TEST_F(PresetFile, TheFirstFormatReadsPlainValuesAndNamesFromTheElement) {
    ASSERT_EQ(read(fixture("version1.zqp")), 1);
    PresetItem* pen = item(0);
    EXPECT_EQ(pen->name(), QStringLiteral("Old Pen Sketch")) << "underscores become blanks; NAME is not read";
    EXPECT_TRUE(pen->goodFor().isEmpty());
    EXPECT_TRUE(pen->isModifiable());
    EXPECT_EQ(pen->versionMajor(), 1);
    const piParam p = pen->params();
    EXPECT_EQ(p.outputMode, 2);
    EXPECT_EQ(p.colorspace, 1) << "1.7 truncated";
    EXPECT_DOUBLE_EQ(p.tessoraSize, 0.25);
    EXPECT_DOUBLE_EQ(p.brightness, -0.1);
    EXPECT_EQ(p.edgeType, 5);
    EXPECT_EQ(p.inverseEdgeColor, 1);
    EXPECT_DOUBLE_EQ(p.reduceWeak, 20.0);
    EXPECT_DOUBLE_EQ(p.fattenEdge, 2.5);
}

TEST_F(PresetFile, TwoPresetsInOneFileGiveTwoItemsInFileOrder) {
    // Second stands before First in the file, so a list sorted by name would fail. The opposite
    // signs of 500 and -500 show that each item keeps its own parameters.
    writeFile(path("two.zqp"),
              presetDocument(presetElement("Second", "Second", "Brightness=\"500\"") +
                             presetElement("First", "First", "Brightness=\"-500\"")));
    ASSERT_EQ(read(path("two.zqp")), 2);
    EXPECT_EQ(item(0)->name(), QStringLiteral("Second"));
    EXPECT_DOUBLE_EQ(item(0)->params().brightness, 0.5);
    EXPECT_EQ(item(1)->name(), QStringLiteral("First"));
    EXPECT_DOUBLE_EQ(item(1)->params().brightness, -0.5);
    EXPECT_EQ(item(0)->fileName(), item(1)->fileName());
    // lastItems covers the latest read only; after a file that is skipped it is empty, as the test
    // of damaged files checks.
    EXPECT_EQ(reader_.lastItems().size(), 2);
}

// The text is read first and divided by a thousand after, and the fraction is cut toward zero:
// -1500 gives -1, not -2. The text 1000.0 counts as 0 in Output_Mode, without the file being
// refused, but as 1000 in Colorspace. Blanks around the digits are ignored, and empty text is 0.
TEST_F(PresetFile, IntegerFieldsTruncateAndOnlyColorspaceTakesRealNumbers) {
    const struct {
        const char* params;
        int piParam::*field;
        int expected;
    } cases[] = {
        {"Edge_Type=\"2999\"", &piParam::edgeType, 2},
        {"Edge_Type=\"-1500\"", &piParam::edgeType, -1},
        {"Output_Mode=\"1000.0\"", &piParam::outputMode, 0},  // a number, but not an integer
        {"Output_Mode=\" 2000 \"", &piParam::outputMode, 2},
        {"Colorspace=\"1000.0\"", &piParam::colorspace, 1},
        {"Colorspace=\"1500\"", &piParam::colorspace, 1},
        {"Colorspace=\"-1999.9\"", &piParam::colorspace, -1},
        {"Inverse_Edge_Color=\"\"", &piParam::inverseEdgeColor, 0},
    };
    for (const auto& c : cases) {
        writeFile(path("case.zqp"), presetDocument(presetElement("P", "P", c.params)));
        ASSERT_EQ(read(path("case.zqp")), 1) << c.params;
        // Each read adds a row, so the last row belongs to this case.
        EXPECT_EQ(item(list_.count() - 1)->params().*c.field, c.expected) << c.params;
    }
}

TEST_F(PresetFile, MissingParametersReadAsZero) {
    writeFile(path("sparse.zqp"), presetDocument(presetElement("P", "Sparse", "Brightness=\"250\"")));
    ASSERT_EQ(read(path("sparse.zqp")), 1);
    piParam expected{};
    expected.brightness = 0.25;
    const piParam p = item(0)->params();
    // Comparing the bytes of the whole struct catches a stray value in any field, not just in
    // those a test would list by name.
    EXPECT_EQ(std::memcmp(&p, &expected, sizeof p), 0);
}

// Major is the first character and minor the second, so "10.0" gives 1 and 0, and "21" gives 2 and
// 1. A dot or a missing second character gives minor 0.
TEST_F(PresetFile, TheVersionIsReadFromItsFirstTwoCharacters) {
    const struct {
        const char* version;
        int major, minor;
    } cases[] = {{"3.0.2", 3, 0}, {"2.1", 2, 0}, {"10.0", 1, 0}, {"21", 2, 1}, {"3", 3, 0}, {"9.9", 9, 0}};
    for (const auto& c : cases) {
        // An element with nothing but a NAME is enough for a preset to be taken.
        writeFile(path("v.zqp"), presetDocument("<P NAME=\"P\"/>", c.version));
        ASSERT_EQ(read(path("v.zqp")), 1) << c.version;
        EXPECT_EQ(item(list_.count() - 1)->versionMajor(), c.major) << c.version;
        EXPECT_EQ(item(list_.count() - 1)->versionMinor(), c.minor) << c.version;
    }
    // Even version 9 is read without the incompatible-format box, which is kept for a Version that
    // is missing, zero or not a digit.
    EXPECT_TRUE(prompter_.asked.empty());
}

// Files that must add nothing: each is read after a good file, whose preset
// must stay as it was.
TEST_F(PresetFile, DamagedFilesAreSkippedWholeAndTouchNothingElse) {
    // Several documents below hold this sound preset before the fault, so a reader that added
    // presets while still parsing would leave one behind in the list.
    const QByteArray good = presetElement("Good", "Good", "Brightness=\"100\"");
    // A case expects one line on the error stream, or the box, or neither when the product element
    // is absent; never both. The two range cases of the first format fit their types as read but
    // not once scaled for writing: 3000000 times 1000 is 3000000000, beyond a 32-bit int, and
    // 1e307 times 1000 is beyond the largest double, about 1.8e308.
    const struct {
        const char* what;
        QByteArray bytes;
        const char* error;  // on the standard error stream; null: nothing
        bool box;           // the incompatible-format box
    } cases[] = {
        {"ends early, after a whole preset", cut(presetDocument(good), "</QuorvelTessora>"),
         "Error: Failed to parse file", false},
        {"mismatched tags", "<root><QuorvelWorks><QuorvelTessora Version=\"3\">" + good + "</root>",
         "Error: Failed to parse file", false},
        {"empty", "", "Error: Failed to parse file", false},
        {"text, not XML", "Soft Glow: brightness 0.1", "Error: Failed to parse file", false},
        {"undeclared namespace prefix", presetDocument(presetElement("a:b", "x", "")), "Error: Failed to parse file",
         false},
        {"a word for a number", presetDocument(good + presetElement("B", "B", "Brightness=\"bright\"")),
         "value of \"Brightness\" is not a number: \"bright\"", false},
        {"not a number", presetDocument(presetElement("B", "B", "Tessora_Size=\"nan\"")),
         "value of \"Tessora_Size\" is not a number", false},
        {"infinite", presetDocument(presetElement("B", "B", "Fatten_Edge=\"-inf\"")),
         "value of \"Fatten_Edge\" is not a number", false},
        {"beyond double", presetDocument(presetElement("B", "B", "Contrast=\"1\" Constrast=\"1e999\"")),
         "value of \"Constrast\" is not a number", false},
        {"integer with letters", presetDocument(presetElement("B", "B", "Output_Mode=\"12abc\"")),
         "value of \"Output_Mode\" is not a number", false},
        {"colour space too large", presetDocument(presetElement("B", "B", "Colorspace=\"1e300\"")),
         "value of \"Colorspace\" is out of range", false},
        {"rating not a number", presetDocument(presetElement("B", "B", "", "Mod=\"1\" MyRating=\"five\"")),
         "value of \"MyRating\" is not a number", false},
        {"second format, short key", presetDocument("<B_C LB=\"light\"/>", "2.0"),
         "value of \"LB\" is not a number", false},
        // Values a written file could not hold as they are.
        {"first format, edge type too large", presetDocument("<B DMD=\"3000000\"/>", "1.0"),
         "value of \"DMD\" is out of range", false},
        {"first format, real too large", presetDocument("<B LB=\"1e307\"/>", "1.0"),
         "value of \"LB\" is out of range", false},
        // Decoded from UTF-7, where Qt's reader lets them through.
        {"an unpaired surrogate in a value", inUtf7(presetDocument(presetElement("B", "B+2AA-", ""))),
         "value of \"NAME\" holds U+D800, a character XML cannot carry", false},
        {"an unpaired surrogate between elements", inUtf7(presetDocument(good + "+3AA-")),
         "text holds U+DC00, a character XML cannot carry", false},
        {"no Version", "<root><QuorvelWorks><QuorvelTessora>" + good + "</QuorvelTessora></QuorvelWorks></root>",
         nullptr, true},
        {"Version not a digit", presetDocument(good, "v3"), nullptr, true},
        {"Version zero", presetDocument(good, "0.9"), nullptr, true},
        {"no product element", "<root><QuorvelWorks><Other Version=\"3\">" + good + "</Other></QuorvelWorks></root>",
         nullptr, false},
    };
    writeFile(path("good.zqp"), presetDocument(good));
    ASSERT_EQ(read(path("good.zqp")), 1);
    const piParam kept = item(0)->params();
    for (const auto& c : cases) {
        // The prompter collects its questions from case to case, so they are cleared for the count
        // below to speak of this file alone.
        prompter_.asked.clear();
        writeFile(path("damaged.zqp"), c.bytes);
        // Google Test holds one capture of a stream at a time, so each CaptureStderr needs its
        // GetCapturedStderr before the next one begins.
        testing::internal::CaptureStderr();
        EXPECT_EQ(read(path("damaged.zqp")), 0) << c.what;
        const QString errors = QString::fromStdString(testing::internal::GetCapturedStderr());
        EXPECT_EQ(list_.count(), 1) << c.what;
        // The list alone would not show that lastItems still held the preset of the good file.
        EXPECT_TRUE(reader_.lastItems().isEmpty()) << c.what;
        const piParam now = item(0)->params();
        EXPECT_EQ(std::memcmp(&now, &kept, sizeof now), 0) << c.what;
        if (c.error) {
            EXPECT_TRUE(errors.startsWith(QStringLiteral("Error: Failed to parse file ") + path("damaged.zqp") +
                                          QStringLiteral(": ")))
                << c.what << ": " << errors;
            EXPECT_TRUE(errors.contains(QLatin1String(c.error))) << c.what << ": " << errors;
            EXPECT_EQ(errors.count(u'\n'), 1) << c.what << ": one line";
        } else {
            EXPECT_TRUE(errors.isEmpty()) << c.what << ": " << errors;
        }
        // This must stop the test on a mismatch, since asked[0] is read next.
        ASSERT_EQ(prompter_.asked.size(), c.box ? 1u : 0u) << c.what;
        if (c.box) {
            EXPECT_EQ(prompter_.asked[0].text, incompatibleText());
        }
    }
}

TEST_F(PresetFile, AFileThatCannotBeOpenedSaysSo) {
    // A file that cannot be opened is reported in other words than one that cannot be parsed,
    // though both count as 0 presets.
    testing::internal::CaptureStderr();
    EXPECT_EQ(read(path("missing.zqp")), 0);
    const QString errors = QString::fromStdString(testing::internal::GetCapturedStderr());
    EXPECT_TRUE(errors.startsWith(QStringLiteral("Error: Cannot read file ") + path("missing.zqp") + u':')) << errors;

    PresetItem item(nullptr, PresetItem::kType);
    testing::internal::CaptureStderr();
    // The writer does not create missing folders; it reports the failure and returns false.
    EXPECT_FALSE(PresetWriter(nullptr).writeXmlFile(path("no/such/folder/x.zqp"), &item));
    const QString writeErrors = QString::fromStdString(testing::internal::GetCapturedStderr());
    EXPECT_TRUE(writeErrors.startsWith(QStringLiteral("Error: Cannot write file ") + path("no/such/folder/x.zqp")))
        << writeErrors;
}

TEST_F(PresetFile, AnyPresetNameGivesAWellFormedFile) {
    // Each UTF-16 unit that may not stand in an element name becomes one underscore: the blank and
    // the two halves of the emoji give three. A name that begins with a character allowed only
    // further on, such as a digit or a hyphen, gets an underscore in front, and an empty name
    // becomes a single one. The colon is replaced too, as it would mark a namespace prefix.
    const struct {
        QString name;
        QString element;
    } cases[] = {
        {QStringLiteral("My  Sunset"), QStringLiteral("My__Sunset")},
        {QStringLiteral("3D look"), QStringLiteral("_3D_look")},
        {QStringLiteral("a:b"), QStringLiteral("a_b")},
        {QStringLiteral("Ann & Bob <1>"), QStringLiteral("Ann___Bob__1_")},
        {QString(), QStringLiteral("_")},
        {QStringLiteral("-x.y"), QStringLiteral("_-x.y")},
        {QStringLiteral("xml\"'=/"), QStringLiteral("xml____")},
        {QString::fromUtf8("Café Noir"), QString::fromUtf8("Café_Noir")},
        {QString::fromUtf8("夕焼け 2"), QString::fromUtf8("夕焼け_2")},
        {QString::fromUtf8("smile 😀"), QStringLiteral("smile___")},
        {QStringLiteral("tab\there"), QStringLiteral("tab_here")},
        // Name characters of XML's fifth edition that the reader does not take.
        {QString::fromUtf8("GROẞE \uFFFD \u3400"), QStringLiteral("GRO_E____")},
    };
    for (const auto& c : cases) {
        PresetItem written(nullptr, PresetItem::kType);
        written.setName(c.name);
        PresetItem* back = roundTrip(written);
        ASSERT_NE(back, nullptr) << c.name;
        // The element name loses characters, so the exact name can come back only from the NAME
        // value.
        EXPECT_EQ(back->name(), c.name);
        // A plain Qt reader goes over the file again to get at the element name, which a preset of
        // this format does not keep.
        QXmlStreamReader xml(fileBytes(path("round.zqp")));
        QString element;
        while (!xml.atEnd())
            if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("QuorvelTessora")) {
                // Moves to the first element inside the product element, which is the preset
                // itself, or stops at the end of the input or at an error.
                while (xml.readNext() != QXmlStreamReader::StartElement && !xml.atEnd()) {
                }
                // name() is a view into the reader's data, so it is copied before reading goes on.
                // The rest is then read to the end, because hasError knows only of errors reached
                // so far.
                element = xml.name().toString();
                while (!xml.atEnd()) xml.readNext();
            }
        EXPECT_FALSE(xml.hasError()) << c.name << ": " << xml.errorString();
        EXPECT_EQ(element, c.element) << c.name;
    }
}

TEST_F(PresetFile, APresetHoldingACharacterXmlCannotCarryIsRefusedNotCleaned) {
    PresetItem carried(nullptr, PresetItem::kType);
    carried.setName(QStringLiteral("Bell"));
    // An XML reader turns a bare carriage return into a line feed, and white space in attributes
    // into blanks, so this text comes back whole only if the writer uses character references
    // where they are needed.
    carried.setDesc(QStringLiteral("line\nnext\ttab\r"));
    PresetItem* back = roundTrip(carried);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->description(), carried.description()) << "tab, line feed and carriage return are carried";

    const QString file = path("refused.zqp");
    // The first literal is split because B is a hex digit and would be taken into the \x escape.
    // The other two are half of a surrogate pair and a code point that XML excludes.
    const QString junk[] = {QStringLiteral("A\x01" "B"), QString(QChar(0xD800)), QString(QChar(0xFFFF))};
    // std::function can hold a pointer to a member function and call it on its first argument, so
    // one loop puts the bad text into each of the three fields.
    const std::function<void(PresetItem&, const QString&)> fields[] = {
        &PresetItem::setName, &PresetItem::setAuthor, &PresetItem::setDesc};
    for (const QString& text : junk) {
        for (const auto& setField : fields) {
            // Known content is put back for each round, so the last check can tell that a refusal
            // leaves the existing file whole.
            writeFile(file, "what was there");
            PresetItem item(nullptr, PresetItem::kType);
            // A sound name goes in first, so in the author and description rounds the tested field
            // is the only cause of the refusal.
            item.setName(QStringLiteral("Bell"));
            setField(item, text);
            testing::internal::CaptureStderr();
            EXPECT_FALSE(PresetWriter(nullptr).writeXmlFile(file, &item)) << text.toStdString();
            EXPECT_EQ(QString::fromStdString(testing::internal::GetCapturedStderr()),
                      QStringLiteral("Error: Cannot write file ") + file +
                          QStringLiteral(": the preset holds a character XML cannot carry\n"));
            EXPECT_EQ(fileBytes(file), QByteArray("what was there"));
        }
    }
}

// Through some declared encodings Qt's reader takes bytes that do not decode
// as U+FFFD: a character a value may hold, though not one its reader takes
// in a name. Such a preset still writes back into a file that reads again.
TEST_F(PresetFile, APresetReadThroughAnyEncodingWritesBackAFileThatReadsAgain) {
    const struct {
        const char* file;
        QString name;
        double brightness;
    } cases[] = {
        {"utf7-undecodable-name.zqp", QStringLiteral("Dusk \uFFFD\uFFFD glow"), -0.25},
        // As the fuzzer made it: stray text, an unknown attribute, no parameters.
        {"utf7-stray-bytes-in-name.zqp", QStringLiteral("My  Su888888 ") + QString(7, QChar(0xFFFD)) + "88", 0.0},
    };
    for (const auto& c : cases) {
        // Earlier items are removed, so row 0 is the fixture's preset; the round trip then adds
        // its copy as row 1.
        list_.clear();
        ASSERT_EQ(read(fixture(c.file)), 1) << c.file;
        ASSERT_EQ(item(0)->name(), c.name) << c.file;
        // Writes the item just as the reader left it, replacement characters included: they may
        // stand in the NAME value, while the element name has to do without them.
        const PresetItem* back = roundTrip(*item(0));
        if (back == nullptr) continue;  // roundTrip has said why
        EXPECT_EQ(back->name(), c.name) << c.file;
        EXPECT_DOUBLE_EQ(back->params().brightness, c.brightness) << c.file;
    }
}

// One reader takes a file, the second-format fixture and a buffer in turn, so state left over from
// one read would show in the next.
TEST_F(PresetFile, AReaderServesFileAfterFileAndReadsFromAnyDevice) {
    writeFile(path("a.zqp"), presetDocument(presetElement("A", "A", "")));
    // QBuffer works on this array through a pointer, so the array has to outlive the buffer.
    QByteArray bytes = presetDocument(presetElement("B", "B", "Saturation=\"2000\""));
    QBuffer buffer(&bytes);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    EXPECT_EQ(read(path("a.zqp")), 1);
    EXPECT_EQ(read(fixture("version2.zqp")), 2);
    // A device brings no path of its own, so the text passed here becomes the item's fileName.
    EXPECT_EQ(reader_.readDevice(buffer, QStringLiteral("b.zqp")), 1);
    ASSERT_EQ(list_.count(), 4);
    // Rows 0 to 2 hold A and the two fixture presets, which puts the buffer's preset in row 3.
    EXPECT_EQ(item(3)->name(), QStringLiteral("B"));
    EXPECT_DOUBLE_EQ(item(3)->params().saturation, 2.0);
    EXPECT_EQ(item(3)->fileName(), QStringLiteral("b.zqp"));
}
