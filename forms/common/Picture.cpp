/*
 * Decodes a picture from a file or from bytes in memory. Both overloads check the byte count first
 * and then share one routine, which checks the pixel count, scales and decodes. A failure at any
 * step gives a null image.
 */
#include "forms/common/Picture.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>

namespace ui {

namespace {

QImage readFrom(QImageReader& reader, PictureFit fit, const QSize& room) {
    reader.setDecideFormatFromContent(true);
    if (!reader.canRead()) return {};
    const QSize size = reader.size();
    // Multiplied as 64-bit, because the product of two int sides can overflow an int.
    if (size.isValid() && qint64(size.width()) * size.height() > kMaxPicturePixels) return {};
    // Keeps the proportions: 4000 x 3000 in a room of 200 x 200 is decoded as 200 x 150.
    if (fit == PictureFit::ShrinkToFit && size.isValid() && (size.width() > room.width() || size.height() > room.height()))
        reader.setScaledSize(size.scaled(room, Qt::KeepAspectRatio));
    else if (fit == PictureFit::Fill && reader.supportsOption(QImageIOHandler::ScaledSize)) reader.setScaledSize(room);
    QImage image = reader.read();
    if (image.isNull()) return {};
    // Catches what was not scaled while decoding, such as a picture whose size the header did not
    // give.
    if (fit == PictureFit::ShrinkToFit && (image.width() > room.width() || image.height() > room.height()))
        image = image.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    else if (fit == PictureFit::Fill && image.size() != room) image = image.scaled(room, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

}  // namespace

QImage readPicture(const QString& path, PictureFit fit, const QSize& room) {
    if (path.isEmpty()) return {};
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > kMaxPictureBytes) return {};
    QImageReader reader(path);
    return readFrom(reader, fit, room);
}

QImage readPicture(const QByteArray& bytes, PictureFit fit, const QSize& room) {
    if (bytes.isEmpty() || bytes.size() > kMaxPictureBytes) return {};
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    return readFrom(reader, fit, room);
}

}  // namespace ui
