/*
 * Keeps the trace in memory as lines of text and writes it to a file on request. The put()
 * overloads and putPointer() end in one function that appends a line under lines_; saveToFile()
 * takes the same lock.
 */
#include <QBuffer>
#include <QDir>
#include <QSaveFile>
#include <cstdio>

#include "commonQt/qvtrace.h"

QvTrace* gQvTrace_p = nullptr;

QvTrace::QvTrace() : buffer_(new QBuffer), ui_(defaultUi()) { buffer_->open(QIODevice::ReadWrite); }

QvTrace::~QvTrace() { delete buffer_; }

void QvTrace::put(const char* label, const QVariant& value) {
    const QByteArray text = value.toString().toUtf8();
    const QMutexLocker lock(&lines_);
    if (!buffer_->isOpen()) return;
    // Each line goes to the end whatever the current position, giving for example "Error - Error
    // Code: 5".
    buffer_->seek(buffer_->size());
    buffer_->write(label ? label : "(null)");
    buffer_->write(" - ");
    buffer_->write(text);
    buffer_->write("\n");
}

void QvTrace::put(const char* label, const char* text) { put(label, QVariant(QString::fromUtf8(text))); }

void QvTrace::putPointer(const char* label, const void* pointer) {
    put(label, QVariant(QString::asprintf("%p", pointer)));
}

void QvTrace::saveToFile(const QString& path) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "Could not open %s for writing: %s\n", qPrintable(QDir::toNativeSeparators(path)),
                     qPrintable(file.errorString()));
        return;
    }
    // Held until the buffer is closed, so no line can slip in between the copy and the close and
    // be lost.
    const QMutexLocker lock(&lines_);
    const QByteArray text = buffer_->isOpen() ? buffer_->data() : QByteArray();
    file.write(text);
    if (!file.commit()) {
        // Nothing was replaced; the trace stays for another try.
        std::fprintf(stderr, "Could not write %s: %s\n", qPrintable(QDir::toNativeSeparators(path)),
                     qPrintable(file.errorString()));
        return;
    }
    // Ends the trace after a successful save: put() returns early once the buffer is closed.
    buffer_->close();
}

void QvTrace::setUi(Ui ui) { ui_ = std::move(ui); }
