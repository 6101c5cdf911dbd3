// Renders the window images and the application icon from their SVG sources:
//   mapvale-render-images SVG_FOLDER PNG_FOLDER
// Every NAME.svg becomes NAME.png at the size its width and height attributes give,
// and NAME@2x.png at twice that size for high-density screens.
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTextStream>

#include <cstdio>

namespace {

bool render(const QFileInfo &svg, const QDir &out, int scale, QTextStream &err)
{
    QSvgRenderer renderer(svg.absoluteFilePath());
    if (!renderer.isValid()) {
        err << "not a valid SVG file: " << svg.filePath() << '\n';
        return false;
    }
    const QSize size = renderer.defaultSize() * scale;
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    }
    const QString name = svg.completeBaseName()
                         + (scale == 1 ? QString() : QStringLiteral("@%1x").arg(scale))
                         + QStringLiteral(".png");
    if (!image.save(out.filePath(name), "PNG")) {
        err << "cannot write " << out.filePath(name) << '\n';
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    // No window is shown: render without a display unless told otherwise.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTextStream err(stderr);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        err << "usage: mapvale-render-images SVG_FOLDER PNG_FOLDER\n";
        return 2;
    }
    const QDir in(args.at(1));
    QDir out(args.at(2));
    if (!out.mkpath(QStringLiteral("."))) {
        err << "cannot create " << out.path() << '\n';
        return 1;
    }
    const QFileInfoList sources =
        in.entryInfoList({QStringLiteral("*.svg")}, QDir::Files, QDir::Name);
    if (sources.isEmpty()) {
        err << "no SVG files in " << in.path() << '\n';
        return 1;
    }
    bool ok = true;
    for (const QFileInfo &svg : sources)
        ok = render(svg, out, 1, err) && render(svg, out, 2, err) && ok;
    return ok ? 0 : 1;
}
