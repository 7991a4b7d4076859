#include "aboutdlg.h"

#include <QApplication>
#include <QDateTime>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QResource>
#include <QSignalSpy>
#include <QTest>

class TestAboutDlg : public QObject
{
    Q_OBJECT

private slots:
    void logoIsEmbeddedBeforeAnyWindow();
    void form();
    void extraHeightGoesAboveLogo();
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
    QCOMPARE(logo->pixmap().size(), QSize(320, 73));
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
