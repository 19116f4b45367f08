/*
 * Feeds a queue from the caller's thread and empties it on a single worker thread. add() and
 * cancel() change jobs_ under mutex_; run() sleeps on wake_, takes the oldest job and passes it to
 * make() with the mutex released, so the caller is not held up by a running effect. make() reports
 * its picture by signal.
 */
#include "presets/thumbnailworker.h"

#include "misc/rgbconvert.h"
#include "presets/presetshost.h"
#include "prim/parallel.h"

// thread_ is the last member declared, so the mutex, the queue and quit_ exist before run() starts
// using them.
ThumbnailWorker::ThumbnailWorker(QvThumbnailSource* source, QObject* parent)
    : QObject(parent), source_(source), thread_([this] { run(); }) {}

ThumbnailWorker::~ThumbnailWorker() {
    {
        const std::lock_guard lock(mutex_);
        jobs_.clear();
        quit_ = true;
    }
    wake_.notify_one();
    thread_.join();  // before QObject's destructor: the thread may be signalling
}

void ThumbnailWorker::add(std::uint64_t job, const piParam& params, std::shared_ptr<WorkingImage> image) {
    {
        const std::lock_guard lock(mutex_);
        jobs_.push_back({job, params, std::move(image)});
    }
    wake_.notify_one();
}

void ThumbnailWorker::cancel() {
    const std::lock_guard lock(mutex_);
    jobs_.clear();
}

void ThumbnailWorker::run() {
    // Thumbnails are background work: the engine's parallel loops run on
    // this thread alone, and the pool's threads stay with the preview the
    // user waits for.
    prim::setThreadCount(1);
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            // The condition is tested under the lock, so a job added before the wait is not missed
            // and a spurious wake-up goes back to sleep.
            wake_.wait(lock, [this] { return quit_ || !jobs_.empty(); });
            if (quit_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        make(job);
    }
}

void ThumbnailWorker::make(const Job& job) {
    WorkingImage& image = *job.image;
    std::vector<uchar> dst(static_cast<std::size_t>(image.rowBytes) * (image.height + 1));
    // procThumbData takes a non-const pointer, so it gets a copy and the job stays unchanged.
    piParam p = job.params;
    const bool processed = source_->procThumbData(&p, image.rows.data(), dst.data(), image.width, image.height,
                                                  image.rowBytes, image.dec) == 1;
    QImage picture = image.unprocessed;
    if (processed) {
        picture = QImage(image.width, image.height, QImage::Format_ARGB32);
        (image.sixteen ? rgb16ToQImage : rgb8ToQImage)(image.width, image.height, dst.data(), image.rowBytes,
                                                       picture.bits(), static_cast<int>(picture.bytesPerLine()));
    }
    emit thumbnailMade(job.id, picture.scaled(image.thumbnailSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}
