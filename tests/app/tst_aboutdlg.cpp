#include "aboutdlg.h"

#include <QApplication>
#include <QColor>
#include <QDateTime>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QResource>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

class TestAboutDlg : public QObject
{
    Q_OBJECT

private slots:
    void logoIsEmbeddedBeforeAnyWindow();
    void form();
    void extraHeightGoesAboveLogo();
    void logoSuitsSchemeAndScale_data();
    void logoSuitsSchemeAndScale();
    void keyCloses_data();
    void keyCloses();
};

void TestAboutDlg::logoIsEmbeddedBeforeAnyWindow()
{
    // Nothing in this program registers resources by hand: the logo must be
    // there from static initialisation on.
    QVERIFY(QApplication::topLevelWidgets().isEmpty());

    const QResource resource(QStringLiteral(":/images/brevalonlogo.png"));
    QVERIFY(resource.isValid());
    QCOMPARE(resource.compressionAlgorithm(), QResource::NoCompression);
    // Registered in format version 1, whose tree holds no file times; from
    // version 2 on every entry carries one.
    QCOMPARE(resource.lastModified(), QDateTime());

    const QImage logo(QStringLiteral(":/images/brevalonlogo.png"));
    QCOMPARE(logo.size(), QSize(320, 73));
    QVERIFY(logo.hasAlphaChannel());
    QCOMPARE(logo.depth(), 32);
}

void TestAboutDlg::form()
{
    AboutDlg dialog;
    QCOMPARE(dialog.size(), QSize(338, 276));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Über..."));

    const auto *logo = dialog.findChild<QLabel *>("label_2");
    QVERIFY(logo);
    QCOMPARE(logo->pixmap().deviceIndependentSize(), QSizeF(320, 73));
    QVERIFY(logo->text().isEmpty());

    const auto *text = dialog.findChild<QLabel *>("label");
    QVERIFY(text);
    QVERIFY(text->wordWrap());
    QVERIFY(Qt::mightBeRichText(text->text()));
    QVERIFY(text->text().contains(QStringLiteral("tobrix Router Monitor")));
    QVERIFY(text->text().contains(QStringLiteral("brevalon.example")));

    QCOMPARE(dialog.findChild<QPushButton *>("closeBtn")->text(), QStringLiteral("&Schließen"));
}

void TestAboutDlg::extraHeightGoesAboveLogo()
{
    AboutDlg dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const auto *logo = dialog.findChild<QLabel *>("label_2");
    const auto *text = dialog.findChild<QLabel *>("label");
    const auto *button = dialog.findChild<QPushButton *>("closeBtn");
    const int logoTop = logo->y();
    const int textHeight = text->height();
    const int buttonToBottom = dialog.height() - button->geometry().bottom();

    dialog.resize(338, 276 + 100);
    QTRY_COMPARE(logo->y(), logoTop + 100);
    QCOMPARE(text->height(), textHeight);
    QCOMPARE(dialog.height() - button->geometry().bottom(), buttonToBottom);

    // Wider, the disclaimer wraps into fewer lines. (The logo keeps the
    // dialog from getting much narrower.)
    dialog.resize(700, 276);
    QTRY_VERIFY(text->height() < textHeight);
}

// At scale 1 under a light scheme the logo is the embedded picture itself,
// pixel for pixel. At scale 2 it is the picture drawn at twice the size, in
// as many device pixels. Under a dark scheme the picture lies unchanged on
// a light plate of its own size. tst_aboutdlg_scale2 runs this at scale 2.
void TestAboutDlg::logoSuitsSchemeAndScale_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

void TestAboutDlg::logoSuitsSchemeAndScale()
{
    QFETCH(bool, dark);
    const QPalette light = QApplication::palette();
    const auto restore = qScopeGuard([&] { QApplication::setPalette(light); });
    if (dark) {
        // A dark Fusion-like scheme: dark grey windows, light text.
        QPalette scheme = light;
        scheme.setColor(QPalette::Window, QColor(0x35, 0x35, 0x35));
        scheme.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xec));
        scheme.setColor(QPalette::Base, QColor(0x2a, 0x2a, 0x2a));
        scheme.setColor(QPalette::Text, QColor(0xee, 0xee, 0xec));
        QApplication::setPalette(scheme);
    }

    AboutDlg dialog;
    const qreal ratio = dialog.devicePixelRatioF();
    const QString drawing =
        ratio > 1 ? QStringLiteral(":/images/brevalonlogo@2x.png") : QStringLiteral(":/images/brevalonlogo.png");
    const QImage drawn = QImage(drawing).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QCOMPARE(drawn.size(), QSize(320, 73) * (ratio > 1 ? 2 : 1));

    const QPixmap logo = dialog.findChild<QLabel *>("label_2")->pixmap();
    QCOMPARE(logo.deviceIndependentSize(), QSizeF(320, 73));
    const QImage shown = logo.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QCOMPARE(shown.size(), drawn.size());
    if (!dark) {
        QCOMPARE(shown, drawn);
        return;
    }

    // Every opaque pixel of the picture is kept; where it is clear, the
    // plate shows, light against the dark window, except in its rounded
    // corners.
    int plate = 0;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            const QRgb picture = drawn.pixel(x, y);
            if (qAlpha(picture) == 255)
                QCOMPARE(shown.pixel(x, y), picture);
            else if (qAlpha(picture) == 0 && qAlpha(shown.pixel(x, y)) == 255 &&
                     QColor(shown.pixel(x, y)).lightness() > 0xf0)
                ++plate;
        }
    }
    QVERIFY2(plate > drawn.width() * drawn.height() / 2, qPrintable(QString::number(plate)));
    QCOMPARE(qAlpha(shown.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(shown.pixel(shown.width() - 1, shown.height() - 1)), 0);
}

void TestAboutDlg::keyCloses_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("result");

    QTest::newRow("Escape") << int(Qt::Key_Escape) << int(Qt::NoModifier) << int(QDialog::Rejected);
    QTest::newRow("Alt+S") << int(Qt::Key_S) << int(Qt::AltModifier) << int(QDialog::Accepted);
}

void TestAboutDlg::keyCloses()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, result);

    AboutDlg dialog;
    QSignalSpy finished(&dialog, &QDialog::finished);
    dialog.open();
    QApplication::setActiveWindow(&dialog);
    QVERIFY(QTest::qWaitForWindowActive(&dialog));

    QTest::keyClick(&dialog, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), result);
    QVERIFY(!dialog.isVisible());
}

QTEST_MAIN(TestAboutDlg)
#include "tst_aboutdlg.moc"
