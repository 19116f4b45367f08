// The measured FFTW plans kept in the user's wisdom file, seen from other
// processes: where the file lives, a later process making the same plans
// from it (and so the same bytes) without writing it again, damaged files
// replaced, folders that cannot be written, processes writing at once, and
// estimating plans that no wisdom changes. The probe plans tiny sizes with
// the patient planner, which measures them in a fraction of a second.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>

#include "probe_runs.h"

using probe_runs::Output;
using probe_runs::TempFolder;

namespace {

// Each call starts a fresh process, so what one probe learned about plans can reach the next
// through the wisdom file alone. The environment text can hold options such as -u HOME as well as
// assignments.
Output probe(const std::string& environment, const std::string& arguments) {
    return probe_runs::run(environment, FFTW_PLAN_PROBE, arguments);
}

std::string cacheOf(const TempFolder& folder) { return "XDG_CACHE_HOME=" + folder.path(); }
std::string wisdomIn(const TempFolder& cache) { return cache / "tessora/fftwf-wisdom"; }

std::string contentOf(const std::string& path) {
    // A file that is missing or cannot be opened reads as an empty string, the same as an empty
    // file.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write(const std::string& path, const std::string& content) {
    // The parent folder has to exist first, since opening an ofstream creates no folders. The
    // stream is a temporary, so it is closed and its bytes handed over before the next probe
    // starts.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// What a rename leaves different: the file's inode and modification time.
std::pair<ino_t, long long> identity(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {0, 0};
    // Nanoseconds are kept so that a second write within the same second still gives a different
    // pair.
    return {st.st_ino, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
}

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    // With an error code the iterator does not throw on a missing folder; the list is then empty.
    // The names are sorted because a directory is read in no promised order.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The plan lines, without the closing "wisdom" line.
std::vector<std::string> planLines(const Output& out) {
    std::vector<std::string> lines = out.lines;
    // rfind with position 0 matches at the very start or not at all, so this is a prefix test.
    if (!lines.empty() && lines.back().rfind("wisdom ", 0) == 0) lines.pop_back();
    return lines;
}

TEST(FftwWisdom, FileLivesInTheUsersCacheFolder) {
    TempFolder home, cache;
    struct Case {
        std::string environment, expected;
    };
    // An absolute XDG_CACHE_HOME wins over HOME, a relative one is passed over in favour of
    // HOME/.cache, and with neither there is no file, printed as "-". The cases that name no
    // XDG_CACHE_HOME hold only if the child sees none.
    const Case cases[] = {
        {cacheOf(cache) + " HOME=" + home.path(), wisdomIn(cache)},
        {"HOME=" + home.path(), home / ".cache/tessora/fftwf-wisdom"},
        {"XDG_CACHE_HOME=relative/cache HOME=" + home.path(), home / ".cache/tessora/fftwf-wisdom"},
        {"-u HOME", "-"},
    };
    for (const Case& c : cases) {
        const Output out = probe(c.environment, "12");
        ASSERT_EQ(out.exitCode, 0) << c.environment;
        ASSERT_FALSE(out.lines.empty());
        EXPECT_EQ(out.lines.back(), "wisdom " + c.expected) << c.environment;
        if (c.expected != "-") {
            // The file must begin as an FFTW 3 wisdom export, so it was really written at the
            // printed path.
            EXPECT_EQ(contentOf(c.expected).rfind("(fftw-3", 0), 0u) << c.environment;
        }
    }
}

TEST(FftwWisdom, NextProcessMakesThePlansFromTheFileWithoutWritingIt) {
    TempFolder cache;
    const Output first = probe(cacheOf(cache), "24 20");
    ASSERT_EQ(first.exitCode, 0);
    ASSERT_EQ(planLines(first).size(), 2u);
    EXPECT_EQ(namesIn(cache / "tessora"), (std::vector<std::string>{"fftwf-wisdom", "fftwf-wisdom.lock"}))
        << "no temporary file is left behind";
    // Taken between the two runs: a replacement by rename, even with equal content, would change
    // the inode or the time.
    const auto written = identity(wisdomIn(cache));

    const Output second = probe(cacheOf(cache), "24 20");
    EXPECT_EQ(planLines(second), planLines(first)) << "the same plans and the same bytes";
    EXPECT_EQ(identity(wisdomIn(cache)), written) << "nothing new to write";
}

TEST(FftwWisdom, DamagedFileIsIgnoredAndReplaced) {
    std::string wisdom;
    {
        TempFolder cache;
        ASSERT_EQ(probe(cacheOf(cache), "24").exitCode, 0);
        wisdom = contentOf(wisdomIn(cache));
        // The damages below are cut from this text, so it must be long enough for its first half
        // to be a real fragment.
        ASSERT_GT(wisdom.size(), 40u);
    }
    // Nothing at all, foreign text, an export cut off halfway, and a whole export whose header
    // names another version. The last swaps six characters for six, so the rest of the text stays
    // as it was.
    const std::string damages[] = {"", "not wisdom at all\n", wisdom.substr(0, wisdom.size() / 2),
                                   std::string(wisdom).replace(wisdom.find("fftw-3"), 6, "fftw-9")};
    for (const std::string& damaged : damages) {
        TempFolder cache;
        write(wisdomIn(cache), damaged);
        const Output first = probe(cacheOf(cache), "24 20");
        ASSERT_EQ(first.exitCode, 0);
        EXPECT_EQ(planLines(first).size(), 2u);
        EXPECT_NE(contentOf(wisdomIn(cache)), damaged) << "replaced";
        // A second process that prints the same lines shows that the new file is usable, not
        // merely different from the damaged one.
        const Output second = probe(cacheOf(cache), "24 20");
        EXPECT_EQ(planLines(second), planLines(first)) << "the replacement holds both shapes";
    }
}

TEST(FftwWisdom, CacheFolderThatCannotBeMadeOrWrittenIsHarmless) {
    TempFolder scratch;
    write(scratch / "a-file", "x");  // no folder can be made inside a file
    std::vector<std::string> environments = {"XDG_CACHE_HOME=" + (scratch / "a-file"), "-u HOME"};
    std::filesystem::create_directories(scratch / "locked/tessora");
    ::chmod((scratch / "locked/tessora").c_str(), 0500);
    // Permission bits do not stop root, so the read-only folder is a case for ordinary users only.
    if (::geteuid() != 0) environments.push_back("XDG_CACHE_HOME=" + (scratch / "locked"));
    for (const std::string& environment : environments) {
        const Output out = probe(environment, "24");
        EXPECT_EQ(out.exitCode, 0) << environment;
        EXPECT_EQ(planLines(out).size(), 1u) << environment;
        EXPECT_EQ(planLines(out)[0].find("failed"), std::string::npos) << environment;
    }
    EXPECT_EQ(contentOf(scratch / "a-file"), "x");
    ::chmod((scratch / "locked/tessora").c_str(), 0700);
    EXPECT_TRUE(namesIn(scratch / "locked/tessora").empty());
}

TEST(FftwWisdom, ProcessesWritingAtOnceKeepEveryShape) {
    TempFolder cache;
    const int own[] = {10, 14, 18, 22, 26, 30};
    std::vector<std::unique_ptr<probe_runs::Started>> writers;
    // All six processes are started before the first is waited for, so their writes can overlap. A
    // writer that saved just its own plans would drop the shapes of the others.
    for (int n : own)  // each its own shape, and one they all measure
        writers.push_back(std::make_unique<probe_runs::Started>(cacheOf(cache), FFTW_PLAN_PROBE,
                                                                "16 " + std::to_string(n)));
    for (auto& w : writers) EXPECT_EQ(w->finish().exitCode, 0);

    // Builds "8 known 10 known 14 ... known 30 known 16": the probe plans size 8 and then answers
    // for each size whether wisdom for it is at hand.
    std::string question = "8";
    for (int n : own) question += " known " + std::to_string(n);
    const Output known = probe(cacheOf(cache), question + " known 16");
    ASSERT_EQ(known.exitCode, 0);
    // The complete line is compared, so an answer other than yes fails, and so does a missing one.
    for (int n : {10, 14, 18, 22, 26, 30, 16})
        EXPECT_NE(std::find(known.lines.begin(), known.lines.end(), "known " + std::to_string(n) + " yes"),
                  known.lines.end())
            << n;
    EXPECT_EQ(namesIn(cache / "tessora"), (std::vector<std::string>{"fftwf-wisdom", "fftwf-wisdom.lock"}));
}

TEST(FftwWisdom, EstimatingPlansIgnoreMeasuredWisdom) {
    TempFolder measured, empty;
    ASSERT_EQ(probe(cacheOf(measured), "48").exitCode, 0);  // patient plans of 48 x 48 in the file
    // The reference: an estimating run beside an empty cache, which no measured plan can have
    // touched.
    const Output pure = probe("TESSORA_FFTW_PLANNER=estimate " + cacheOf(empty), "48");
    ASSERT_EQ(pure.exitCode, 0);
    ASSERT_EQ(planLines(pure).size(), 1u);
    EXPECT_EQ(planLines(pure)[0].rfind("estimate 48 ", 0), 0u) << "the setting selects the estimating planner";
    EXPECT_FALSE(std::filesystem::exists(empty / "tessora")) << "estimating plans write no wisdom";

    const Output beside = probe("TESSORA_FFTW_PLANNER=estimate " + cacheOf(measured), "48");
    EXPECT_EQ(planLines(beside), planLines(pure)) << "a wisdom file changes no estimating plan";
    // One process plans 48 patiently, switches to estimating and plans 48 again. Its second plan
    // line must equal the reference although the measured wisdom is in its memory by then.
    const Output switched = probe(cacheOf(measured), "48 estimate 48");
    ASSERT_EQ(planLines(switched).size(), 2u);
    EXPECT_EQ(planLines(switched)[1], planLines(pure)[0]) << "nor does wisdom the process measured before";
}

}  // namespace
