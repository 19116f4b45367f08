// libFuzzer target over the preset reader: any bytes as a preset file. What
// the reader accepts must write back into a file that reads again to the
// same presets (name, description and parameters), so the writer never makes
// a file the reader refuses. Run by scripts/fuzz-presets.sh.
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QListWidget>
#include <QTemporaryDir>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "commonQt/prompter.h"
#include "presets/presetformat.h"
#include "presets/presetitem.h"
#include "presets/presetreader.h"
#include "presets/presetwriter.h"

namespace {

// Every box answered at once, nothing shown.
class SilentPrompter : public QvPrompter {
public:
    QvButton ask(const QvMessage& m) override { return m.defaultButton; }
    QString saveFileName(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QString openFileName(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    void about(QWidget*, const QString&, const QString&) override {}
};

struct World {
    explicit World(QApplication* application) : app(application) {}
    QApplication* app;
    QListWidget list;
    SilentPrompter prompter;
    QTemporaryDir scratch;
};
World* world = nullptr;

void check(bool condition) {
    if (!condition) std::abort();
}

void checkWritesBack(const PresetItem& read) {
    const QString file = QDir(world->scratch.path()).filePath(QStringLiteral("back.zqp"));
    check(PresetWriter(nullptr).writeXmlFile(file, &read));
    QListWidget list;
    PresetReader again(QString::fromLatin1(presetformat::kProductPrefix), &list, &world->prompter);
    check(again.readFile(file) == 1);
    const auto* back = static_cast<const PresetItem*>(list.item(0));
    check(back->name() == read.name());
    check(back->description() == read.description());
    const piParam a = read.params();
    const piParam b = back->params();
    for (const presetformat::ParamField& f : presetformat::paramFields()) {
        if (f.kind != presetformat::FieldKind::Real) {
            check(a.*f.integer == b.*f.integer);
            continue;
        }
        const double v = a.*f.real;
        // Six significant digits; subnormal values carry fewer.
        if (std::fabs(v) > 1e-290) check(std::fabs(b.*f.real - v) <= std::fabs(v) * 1e-5);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "preset_reader_fuzz";
    static char* argv[] = {name, nullptr};
    auto* app = new QApplication(argc, argv);
    world = new World(app);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    PresetReader reader(QString::fromLatin1(presetformat::kProductPrefix), &world->list, &world->prompter);
    const int before = world->list.count();
    const int count = reader.readDevice(buffer, QStringLiteral("fuzz.zqp"));
    check(world->list.count() == before + count);
    check(reader.lastItems().size() == count);
    if (count > 0) checkWritesBack(*reader.lastItems().front());
    world->list.clear();
    return 0;
}
