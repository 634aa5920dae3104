// The precompiled header of every test program (cmake/Varnolith.cmake,
// varnolith_tests): that of the libraries, and the standard, Qt and QtTest
// headers that only the tests include. Like pch_qt.h, Qt's headers only.
#pragma once

#include "pch_qt.h"

#include <map>
#include <random>

#include <QtCore/QDirIterator>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>
#include <QtCore/QScopeGuard>
#include <QtGui/QFontInfo>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QImageReader>
#include <QtGui/QScreen>
#include <QtGui/QTextBlock>
#include <QtGui/QWheelEvent>
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslConfiguration>
#include <QtNetwork/QSslKey>
#include <QtNetwork/QSslSocket>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtTest/QtTest> // the whole module, QtCore with it: most tests include it
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QAbstractSpinBox>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QStyleOptionSlider>
#include <QtWidgets/QTreeView>
