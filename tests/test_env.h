#pragma once

// Test entry points: every test process gets fresh, private HOME and XDG folders (so the
// preferences store, application data and Downloads are throw-away), the offscreen Qt
// platform and the engine's silent output (no sound server is needed or touched), all set
// before Qt or the engine read them.
//
// BLORP_TEST_MAIN runs the test under a QCoreApplication (core, remote and media tests: no
// widgets, no display); BLORP_GUI_TEST_MAIN under a QApplication, for the tests of widgets.

#include "core/app_identity.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#ifdef QT_WIDGETS_LIB
#include <QApplication>
#endif

namespace TestEnv {

inline QTemporaryDir &home()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/blorptest-XXXXXX"));
    return dir;
}

inline void prepare()
{
    const QByteArray root = home().path().toUtf8();
    qputenv("HOME", root);
    qputenv("XDG_CONFIG_HOME", root + "/.config");
    qputenv("XDG_DATA_HOME", root + "/.local/share");
    qputenv("XDG_CACHE_HOME", root + "/.cache");
    qputenv("XDG_RUNTIME_DIR", root + "/.runtime");
    QDir().mkpath(QString::fromUtf8(root + "/.runtime"));
    QFile::setPermissions(QString::fromUtf8(root + "/.runtime"),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("BLORP_AUDIO_OUTPUT"))
        qputenv("BLORP_AUDIO_OUTPUT", "silent");
}

// Runs the test object under an application object that already exists.
template <typename TestObject> int run(int argc, char **argv)
{
    blorp::AppIdentity::apply();
    TestObject tc;
    return QTest::qExec(&tc, argc, argv);
}

} // namespace TestEnv

#define BLORP_TEST_MAIN(TestObject)                                                                          \
    int main(int argc, char **argv)                                                                          \
    {                                                                                                        \
        TestEnv::prepare();                                                                                  \
        QCoreApplication app(argc, argv);                                                                    \
        QTEST_SET_MAIN_SOURCE_PATH                                                                           \
        return TestEnv::run<TestObject>(argc, argv);                                                         \
    }

#ifdef QT_WIDGETS_LIB
#define BLORP_GUI_TEST_MAIN(TestObject)                                                                      \
    int main(int argc, char **argv)                                                                          \
    {                                                                                                        \
        TestEnv::prepare();                                                                                  \
        QApplication app(argc, argv);                                                                        \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                           \
        return TestEnv::run<TestObject>(argc, argv);                                                         \
    }
#endif
