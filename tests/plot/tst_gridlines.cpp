/*
 * Compares drawDottedGrid and drawGridLine, pixel by pixel, with QPainter::drawLine. Each test
 * paints one copy of a patterned canvas with the plain painter calls and another with the function
 * under test, using the same pen and transform, and then demands equal images. The data rows mix
 * plain cases with ones where a shortcut could go wrong: clipping, fractional scales and shifts,
 * translucent or dashed pens, and lines drawn backwards.
 */
#include "gridlines.h"

#include <QImage>
#include <QLine>
#include <QPainter>
#include <QPen>
#include <QTest>
#include <QTransform>

namespace {

// One call's arguments to drawDottedGrid. Columns stand at xOrigin + offset and run from top to
// bottom; rows stand at yOrigin - offset, so larger offsets lie higher up, and run from left to
// right. Both ends belong to the line: a column from 5 to 178 covers 174 pixels.
struct Grid
{
    int xOrigin;
    QList<int> xOffsets;
    int top;
    int bottom;
    int yOrigin;
    QList<int> yOffsets;
    int left;
    int right;
};

// The grid as Qt draws it line by line, the oracle.
void drawLines(QPainter &painter, const Grid &g)
{
    for (int q : g.xOffsets)
        painter.drawLine(g.xOrigin + q, g.top, g.xOrigin + q, g.bottom);
    for (int q : g.yOffsets)
        painter.drawLine(g.left, g.yOrigin - q, g.right, g.yOrigin - q);
}

// Something under the grid, so that a pixel the grid must leave alone shows.
QImage canvas(QImage::Format format)
{
    // The pattern depends on nothing but the coordinates, so a second call gives the untouched
    // picture to compare with. Its pixels are opaque, which makes the same values right for the
    // premultiplied format too.
    QImage image(400, 300, format);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
    }
    return image;
}

} // namespace

// QTest keeps row values in QVariants, which need Grid as a metatype. The macro has to stand
// outside the anonymous namespace and ahead of the first addColumn<Grid>.
Q_DECLARE_METATYPE(Grid)

class TestGridLines : public QObject
{
    Q_OBJECT

private slots:
    void dottedGridSameAsDrawLine_data();
    void dottedGridSameAsDrawLine();
    void gridLineSameAsDrawLine_data();
    void gridLineSameAsDrawLine();
};

void TestGridLines::dottedGridSameAsDrawLine_data()
{
    QTest::addColumn<Grid>("grid");
    QTest::addColumn<QPen>("pen");
    QTest::addColumn<QTransform>("transform");
    QTest::addColumn<QImage::Format>("format");

    const QPen dotted(QColor(192, 192, 192), 0, Qt::DotLine);
    // A chart's minor grid: lines of every length modulo the dot period, so
    // that the last pixel falls on a dot, and beside it, and on unsorted
    // and repeated columns.
    const Grid chart {30, {7, 15, 22, 30, 37, 45, 52, 60, 67, 75}, 5, 178, 179, {9, 18, 26, 35}, 31, 329};
    // Columns at 50, 51 and 52 are direct neighbours, and the rows from 12 to 14 are three pixels
    // long, a single dot period.
    const Grid lengths {10, {0, 40, 41, 42}, 3, 200, 250, {0, 10, 20}, 12, 14};
    // Rows of 400 pixels have their last pixel at index 399, a multiple of three and so on a dot.
    // The chart's rows of 299 pixels end at index 298, one past a dot. Column 53 and row 275 are
    // drawn twice.
    const Grid unsorted {50, {90, 3, 40, 3, 200, 17}, 100, 101, 280, {270, 5, 5}, 0, 399};
    const Grid single {200, {0}, 150, 150, 150, {0}, 200, 200};
    QTest::newRow("chart grid") << chart << dotted << QTransform() << QImage::Format_RGB32;
    QTest::newRow("chart grid, premultiplied")
        << chart << dotted << QTransform() << QImage::Format_ARGB32_Premultiplied;
    QTest::newRow("lengths") << lengths << dotted << QTransform() << QImage::Format_RGB32;
    QTest::newRow("unsorted and repeated") << unsorted << dotted << QTransform() << QImage::Format_RGB32;
    QTest::newRow("one pixel") << single << dotted << QTransform() << QImage::Format_RGB32;
    // Past the image's edge the painter clips what it draws.
    QTest::newRow("reaching past the image")
        << Grid {30, {7, 380}, 5, 320, 179, {9, 18}, 31, 450} << dotted << QTransform() << QImage::Format_RGB32;
    // The column at 410 is outside the 400 pixel wide canvas even before scaling, and the one at
    // 37 runs below its last row.
    QTest::newRow("scaled, reaching past the image") << Grid {30, {7, 380}, 5, 320, 179, {9, 18}, 31, 450} << dotted
                                                     << QTransform::fromScale(1.5, 1.5) << QImage::Format_RGB32;
    // A widget inside a window paints through a whole-pixel shift.
    QTest::newRow("shifted") << chart << dotted << QTransform::fromTranslate(37, 11) << QImage::Format_RGB32;
    // Where images would not give the same pixels, lines are drawn.
    QTest::newRow("lines running backwards")
        << Grid {30, {7, 15}, 178, 5, 179, {9, 18}, 329, 31} << dotted << QTransform() << QImage::Format_RGB32;
    QTest::newRow("translucent pen") << chart << QPen(QColor(0, 0, 255, 100), 0, Qt::DotLine) << QTransform()
                                     << QImage::Format_RGB32;
    // A high-density screen: the dots lie on device pixels, every third one
    // from each line's first end, also where the widget's offset puts the
    // device grid half or a quarter of a pixel off.
    QTest::newRow("scaled painter") << chart << dotted << QTransform::fromScale(1.5, 1.5) << QImage::Format_RGB32;
    QTest::newRow("scaled by 1.25") << chart << dotted << QTransform::fromScale(1.25, 1.25) << QImage::Format_RGB32;
    QTest::newRow("scaled by 2, premultiplied")
        << chart << dotted << QTransform::fromScale(2, 2) << QImage::Format_ARGB32_Premultiplied;
    // The left factor of a QTransform product is applied first, so the shift is scaled as well: 7
    // and 3 become 10.5 and 4.5 device pixels, half a pixel off the device grid.
    QTest::newRow("scaled by 1.5, odd shift")
        << chart << dotted << QTransform::fromTranslate(7, 3) * QTransform::fromScale(1.5, 1.5) << QImage::Format_RGB32;
    // Here the shift becomes 3.75 and 1.25 device pixels, a quarter of a pixel off in either
    // direction.
    QTest::newRow("scaled by 1.25, lengths and shift")
        << lengths << dotted << QTransform::fromTranslate(3, 1) * QTransform::fromScale(1.25, 1.25)
        << QImage::Format_RGB32;
    QTest::newRow("scaled, unsorted and repeated")
        << unsorted << dotted << QTransform::fromScale(1.25, 1.25) << QImage::Format_RGB32;
    QTest::newRow("scaled, one pixel") << single << dotted << QTransform::fromScale(1.5, 1.5) << QImage::Format_RGB32;
    QTest::newRow("scaled, translucent pen")
        << chart << QPen(QColor(0, 0, 255, 100), 0, Qt::DotLine) << QTransform::fromScale(2, 2) << QImage::Format_RGB32;
    // With different factors across and down, columns and rows cannot share one scale.
    QTest::newRow("stretched") << chart << dotted << QTransform::fromScale(1.5, 2) << QImage::Format_RGB32;
    QTest::newRow("half-pixel shift") << chart << dotted << QTransform::fromTranslate(0.5, 0.5) << QImage::Format_RGB32;
    QTest::newRow("dashed pen") << chart << QPen(QColor(192, 192, 192), 0, Qt::DashLine) << QTransform()
                                << QImage::Format_RGB32;
}

void TestGridLines::dottedGridSameAsDrawLine()
{
    QFETCH(Grid, grid);
    QFETCH(QPen, pen);
    QFETCH(QTransform, transform);
    QFETCH(QImage::Format, format);

    QImage expected = canvas(format);
    // The copy shares its pixels until a painter opens on one of the two images and detaches it.
    // Each painter lives in its own block, so that painting has ended before the images are
    // compared.
    QImage actual = expected;
    {
        QPainter painter(&expected);
        painter.setTransform(transform);
        painter.setPen(pen);
        drawLines(painter, grid);
    }
    {
        QPainter painter(&actual);
        painter.setTransform(transform);
        painter.setPen(pen);
        drawDottedGrid(painter, grid.xOrigin, grid.xOffsets, grid.top, grid.bottom, grid.yOrigin, grid.yOffsets,
                       grid.left, grid.right);
    }
    QVERIFY(expected != canvas(format)); // the grid did draw something
    QCOMPARE(actual, expected);
}

void TestGridLines::gridLineSameAsDrawLine_data()
{
    QTest::addColumn<QLine>("line");
    QTest::addColumn<QPen>("pen");
    QTest::addColumn<QTransform>("transform");
    QTest::addColumn<bool>("antialiased");

    // Width 0 makes a cosmetic pen, one device pixel wide whatever the transform; a pen of width 1
    // grows with the scale.
    const QPen grey(QColor(192, 192, 192), 0);
    QTest::newRow("column, drawn upwards") << QLine(40, 178, 40, 5) << grey << QTransform() << false;
    QTest::newRow("column, drawn downwards") << QLine(40, 5, 40, 178) << grey << QTransform() << false;
    QTest::newRow("row, left to right") << QLine(31, 90, 399, 90) << grey << QTransform() << false;
    QTest::newRow("row, right to left") << QLine(399, 90, 31, 90) << grey << QTransform() << false;
    QTest::newRow("one pixel") << QLine(7, 7, 7, 7) << grey << QTransform() << false;
    // Row 299 is the canvas's last, and the line overshoots it on the left and on the right.
    QTest::newRow("reaching past the image") << QLine(-20, 299, 450, 299) << grey << QTransform() << false;
    QTest::newRow("shifted") << QLine(40, 178, 40, 5) << grey << QTransform::fromTranslate(37, 11) << false;
    QTest::newRow("pen one pixel wide") << QLine(40, 178, 40, 5) << QPen(QColor(192, 192, 192), 1) << QTransform()
                                        << false;
    // Drawn as lines: not along a row or column, or pixels of another kind.
    QTest::newRow("slanted") << QLine(0, 0, 300, 200) << grey << QTransform() << false;
    QTest::newRow("translucent") << QLine(40, 178, 40, 5) << QPen(QColor(0, 0, 255, 100), 0) << QTransform() << false;
    QTest::newRow("antialiased") << QLine(40, 178, 40, 5) << grey << QTransform() << true;
    QTest::newRow("scaled") << QLine(40, 178, 40, 5) << grey << QTransform::fromScale(1.5, 1.5) << false;
    QTest::newRow("wide pen") << QLine(40, 178, 40, 5) << QPen(QColor(192, 192, 192), 3) << QTransform() << false;
}

void TestGridLines::gridLineSameAsDrawLine()
{
    QFETCH(QLine, line);
    QFETCH(QPen, pen);
    QFETCH(QTransform, transform);
    QFETCH(bool, antialiased);

    QImage expected = canvas(QImage::Format_RGB32);
    QImage actual = expected;
    // The loop takes pointers, since iterating over QImage values would paint on copies and leave
    // both originals blank. The shared body gives both painters the same state.
    for (QImage *image : {&expected, &actual}) {
        QPainter painter(image);
        painter.setTransform(transform);
        painter.setRenderHint(QPainter::Antialiasing, antialiased);
        painter.setPen(pen);
        if (image == &expected)
            painter.drawLine(line);
        else
            drawGridLine(painter, line);
    }
    // If nothing had been drawn, two untouched canvases would pass the comparison below.
    QVERIFY(expected != canvas(QImage::Format_RGB32));
    QCOMPARE(actual, expected);
}

QTEST_MAIN(TestGridLines)
#include "tst_gridlines.moc"
