// The editor's in-memory trace and its error box.
//
// Every part of the editor puts "label - value" lines into the one trace of
// the process (gQvTrace_p); nothing reaches the disk unless the user asks
// for it with the error box's "Dump Trace" button. reportError shows the box
// for a failure that ends the run.
//
// Lines may be put from any thread (the preset thumbnails run the engine,
// which traces, off the GUI thread); the box belongs to the GUI thread.
#pragma once

#include <QCoreApplication>
#include <QMutex>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <functional>
#include <type_traits>
#include <utility>

class QBuffer;
class QMessageBox;

class QvTrace {
    Q_DECLARE_TR_FUNCTIONS(QvTrace)

public:
    QvTrace();
    ~QvTrace();
    QvTrace(const QvTrace&) = delete;
    QvTrace& operator=(const QvTrace&) = delete;

    // label, " - ", the value's text (numbers in decimal, texts as they are,
    // dates and times as text), "\n".
    void put(const char* label, const QVariant& value);
    void put(const char* label, const char* text);
    // label, " - ", the address in "%p" form, "\n".
    void putPointer(const char* label, const void* pointer);
    template <class T>
        requires(!std::is_same_v<std::remove_cv_t<T>, char>)
    void put(const char* label, T* pointer) {
        putPointer(label, pointer);
    }

    // Writes the whole trace to path (replacing the file through a
    // temporary); afterwards the trace keeps nothing more. When the file
    // cannot be written the reason goes to the standard error stream.
    void saveToFile(const QString& path);

    // The modal error box: "message - Error Code: code", the detail, and the
    // buttons "Dump Trace", "Search Knowledge Base" and Cancel.
    void reportError(int code, const QString& message, const QString& detail);

    // How the box meets the user; tests replace these.
    struct Ui {
        std::function<void(QMessageBox&)> runBox;
        std::function<QString(const QString& proposedPath)> askSavePath;
        std::function<bool(const QUrl&)> openUrl;
    };
    static Ui defaultUi();
    void setUi(Ui ui);

private:
    QMutex lines_;  // guards buffer_
    QBuffer* buffer_;
    Ui ui_;
};

// The process's trace, created by start-up before anything is traced.
extern QvTrace* gQvTrace_p;

// Puts a line into the process's trace when there is one.
template <class V>
void vqTrace(const char* label, V&& value) {
    if (gQvTrace_p) gQvTrace_p->put(label, std::forward<V>(value));
}

// "Error Code: 2006", or "Unsupported image type - Error Code: 2006".
QString errorText(int code, const QString& message);

// The setting that holds the knowledge base's search page (an https
// address); the default is the maker's.
inline constexpr const char* kKnowledgeBaseKey = "KB_SEARCH_URL";
inline constexpr const char* kKnowledgeBaseDefault = "https://www.quorvelworks.com/support/kb/index.php";

// The search page with the error text as the query, percent-encoded.
QUrl knowledgeBaseSearchUrl(const QString& errorText);
