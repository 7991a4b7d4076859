#include "dottedgrid.h"

#include <QImage>
#include <QPainter>
#include <QPen>
#include <QTest>
#include <QTransform>

namespace {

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
    QImage image(400, 300, format);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
    }
    return image;
}

} // namespace

Q_DECLARE_METATYPE(Grid)

class TestDottedGrid : public QObject
{
    Q_OBJECT

private slots:
    void sameAsDrawLine_data();
    void sameAsDrawLine();
};

void TestDottedGrid::sameAsDrawLine_data()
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
    const Grid lengths {10, {0, 40, 41, 42}, 3, 200, 250, {0, 10, 20}, 12, 14};
    const Grid unsorted {50, {90, 3, 40, 3, 200, 17}, 100, 101, 280, {270, 5, 5}, 0, 399};
    const Grid single {200, {0}, 150, 150, 150, {0}, 200, 200};
    QTest::newRow("chart grid") << chart << dotted << QTransform() << QImage::Format_RGB32;
    QTest::newRow("chart grid, premultiplied")
        << chart << dotted << QTransform() << QImage::Format_ARGB32_Premultiplied;
    QTest::newRow("lengths") << lengths << dotted << QTransform() << QImage::Format_RGB32;
    QTest::newRow("unsorted and repeated") << unsorted << dotted << QTransform() << QImage::Format_RGB32;
    QTest::newRow("one pixel") << single << dotted << QTransform() << QImage::Format_RGB32;
    // A widget inside a window paints through a whole-pixel shift.
    QTest::newRow("shifted") << chart << dotted << QTransform::fromTranslate(37, 11) << QImage::Format_RGB32;
    // Where images would not give the same pixels, lines are drawn.
    QTest::newRow("lines running backwards")
        << Grid {30, {7, 15}, 178, 5, 179, {9, 18}, 329, 31} << dotted << QTransform() << QImage::Format_RGB32;
    QTest::newRow("translucent pen") << chart << QPen(QColor(0, 0, 255, 100), 0, Qt::DotLine) << QTransform()
                                     << QImage::Format_RGB32;
    QTest::newRow("scaled painter") << chart << dotted << QTransform::fromScale(1.5, 1.5) << QImage::Format_RGB32;
    QTest::newRow("half-pixel shift") << chart << dotted << QTransform::fromTranslate(0.5, 0.5) << QImage::Format_RGB32;
    QTest::newRow("dashed pen") << chart << QPen(QColor(192, 192, 192), 0, Qt::DashLine) << QTransform()
                                << QImage::Format_RGB32;
}

void TestDottedGrid::sameAsDrawLine()
{
    QFETCH(Grid, grid);
    QFETCH(QPen, pen);
    QFETCH(QTransform, transform);
    QFETCH(QImage::Format, format);

    QImage expected = canvas(format);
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

QTEST_MAIN(TestDottedGrid)
#include "tst_dottedgrid.moc"
