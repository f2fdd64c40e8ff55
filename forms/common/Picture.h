#pragma once
// Reading a picture file the user chose or a record names (a farmer's
// photo, the company's mark), within limits, so that no file makes a window
// wait or take the memory: the file's bytes and the picture's pixels (from
// its header, before anything is decoded) are bounded.
#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

namespace ui {

// Files larger than this are not read at all.
constexpr qint64 kMaxPictureBytes = 20 * 1024 * 1024;
// Nor pictures whose header gives more pixels than this.
constexpr qint64 kMaxPicturePixels = 40LL * 1000 * 1000;

enum class PictureFit {
    AsItIs,       // at its own size
    ShrinkToFit,  // scaled down (never up) to fit the room, its proportions kept
    Fill,         // scaled to the room exactly
};

// The picture of a file, its format read from its content; a null image
// when the path is empty, no file, beyond the limits or no readable
// picture. Scaling to the room is done while decoding where the format
// allows it.
QImage readPicture(const QString& path, PictureFit fit = PictureFit::AsItIs, const QSize& room = {});
// The same of a picture's bytes (a photo a server keeps), within the same limits.
QImage readPicture(const QByteArray& bytes, PictureFit fit = PictureFit::AsItIs, const QSize& room = {});

}  // namespace ui
