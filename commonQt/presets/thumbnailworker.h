// Makes preset thumbnails on a thread of its own, one preset after the
// other, so that the window answers its user however many presets there
// are. Each job runs the effect through the thumbnail source's
// procThumbData on the run's working image (host rows of the image reduced
// to about thumbnail size, shared by all jobs of the run) and comes back to
// the GUI thread as the queued signal thumbnailMade with the finished
// picture; a picture only becomes a pixmap there.
//
// cancel() drops the jobs that have not started; the one that runs
// finishes (a run on the small working image is short) and its picture is
// still signalled. The destructor cancels and waits for that run.
#pragma once

#include <QImage>
#include <QObject>
#include <QSize>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ipclib/ipcrecords.h"

class QvThumbnailSource;

class ThumbnailWorker : public QObject {
    Q_OBJECT

public:
    // What all jobs of one run share; filled on the GUI thread before the
    // first job is added, read only by the worker afterwards.
    struct WorkingImage {
        int width = 0, height = 0, rowBytes = 0;
        int dec = 1;            // the reduction from the source image
        bool sixteen = false;   // 16-bit host samples
        std::vector<uchar> rows;  // host rows of the reduced image
        QImage unprocessed;       // the reduced image (ARGB32)
        QSize thumbnailSize;      // the source's proportions within 240 x 180
    };

    // source: whose procThumbData runs on the worker thread; it must stay
    // valid until the worker is destroyed.
    explicit ThumbnailWorker(QvThumbnailSource* source, QObject* parent = nullptr);
    ~ThumbnailWorker() override;

    void add(std::uint64_t job, const piParam& params, std::shared_ptr<WorkingImage> image);
    void cancel();

signals:
    // The effect's result at thumbnail size; the unprocessed working image
    // when the run did not succeed.
    void thumbnailMade(quint64 job, QImage thumbnail);

private:
    struct Job {
        std::uint64_t id;
        piParam params;
        std::shared_ptr<WorkingImage> image;
    };
    void run();
    void make(const Job& job);

    QvThumbnailSource* source_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool quit_ = false;
    std::thread thread_;
};
