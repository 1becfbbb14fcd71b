#pragma once
// One QGuiApplication per test process (offscreen platform), with the Qt
// graphics backend installed.

#include "platform/ui/qt/QtPainter.h"

#include <QGuiApplication>

inline QGuiApplication& qtTestApp()
{
    static int argc = 1;
    static char name[] = "ui_qt_test";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = [] {
        auto* a = new QGuiApplication(argc, argv);
        ui::qt::installGraphicsBackend();
        return a;
    }();
    return *app;
}
