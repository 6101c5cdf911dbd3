// Renders the window images and the application icon from their SVG sources:
//   mapvale-render-images SVG_FOLDER PNG_FOLDER
// Every NAME.svg becomes NAME.png at the size its width and height attributes give,
// and NAME@2x.png at twice that size for high-density screens.
//   mapvale-render-images --hicolor SVG_FILE ICON_NAME HICOLOR_FOLDER
// Renders one icon in the sizes of the desktop's icon theme, as
// HICOLOR_FOLDER/NxN/apps/ICON_NAME.png.
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTextStream>

#include <cstdio>

namespace {

bool renderAt(QSvgRenderer &renderer, const QSize &size, const QString &path, QTextStream &err)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    }
    if (!image.save(path, "PNG")) {
        err << "cannot write " << path << '\n';
        return false;
    }
    return true;
}

bool render(const QFileInfo &svg, const QDir &out, int scale, QTextStream &err)
{
    QSvgRenderer renderer(svg.absoluteFilePath());
    if (!renderer.isValid()) {
        err << "not a valid SVG file: " << svg.filePath() << '\n';
        return false;
    }
    const QString name = svg.completeBaseName()
                         + (scale == 1 ? QString() : QStringLiteral("@%1x").arg(scale))
                         + QStringLiteral(".png");
    return renderAt(renderer, renderer.defaultSize() * scale, out.filePath(name), err);
}

// The icon theme's sizes that desktops and application menus ask for.
int renderHicolor(const QString &svg, const QString &iconName, const QDir &theme, QTextStream &err)
{
    QSvgRenderer renderer(svg);
    if (!renderer.isValid()) {
        err << "not a valid SVG file: " << svg << '\n';
        return 1;
    }
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
        const QString folder = QStringLiteral("%1x%1/apps").arg(size);
        if (!theme.mkpath(folder)) {
            err << "cannot create " << theme.filePath(folder) << '\n';
            return 1;
        }
        if (!renderAt(renderer, QSize(size, size),
                      theme.filePath(folder + QLatin1Char('/') + iconName + QStringLiteral(".png")),
                      err))
            return 1;
    }
    return 0;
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
    if (args.size() == 5 && args.at(1) == QLatin1String("--hicolor"))
        return renderHicolor(args.at(2), args.at(3), QDir(args.at(4)), err);
    if (args.size() != 3) {
        err << "usage: mapvale-render-images SVG_FOLDER PNG_FOLDER\n"
               "       mapvale-render-images --hicolor SVG_FILE ICON_NAME HICOLOR_FOLDER\n";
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
