# Precompiled headers: the standard and Qt headers most units include are
# parsed once per library instead of once per file. Three sets: Qt Core,
# Qt Core with the widgets, and those with Qt Test for the test programs.
# Libraries of the same kind share one precompiled set (REUSE_FROM), and so
# do the test programs: a test's own file is too short to pay for a set of
# its own. Sharing needs the same compiler flags; macros may differ only
# where the headers do not look at them (GCC checks, and parses the headers
# again where they do).
option(KRT_PCH "Precompile the headers most units include" ON)

set(krt_pch_core
  <algorithm> <array> <chrono> <cstdint> <functional> <memory> <optional> <vector>
  <QtCore/QByteArray> <QtCore/QDateTime> <QtCore/QDir> <QtCore/QFile> <QtCore/QFileInfo>
  <QtCore/QObject> <QtCore/QRegularExpression> <QtCore/QString> <QtCore/QStringList>
  <QtCore/QTextStream> <QtCore/QTimer> <QtCore/QVariant>)
set(krt_pch_widgets ${krt_pch_core}
  <QtWidgets/QApplication> <QtWidgets/QCheckBox> <QtWidgets/QComboBox>
  <QtWidgets/QGroupBox> <QtWidgets/QLabel> <QtWidgets/QLineEdit> <QtWidgets/QMessageBox>
  <QtWidgets/QPlainTextEdit> <QtWidgets/QPushButton> <QtWidgets/QSpinBox> <QtWidgets/QWidget>)
set(krt_pch_unit_test ${krt_pch_core} <QtTest/QtTest>)
set(krt_pch_widget_test ${krt_pch_widgets} <QtTest/QtTest>)

# krt_precompile(target core|widgets|unit_test|widget_test)
function(krt_precompile target set)
  if(KRT_PCH)
    target_precompile_headers(${target} PRIVATE ${krt_pch_${set}})
  endif()
endfunction()

# krt_precompile_like(target holder): the holder's precompiled headers, built
# with the same flags and macros as the target's.
function(krt_precompile_like target holder)
  if(KRT_PCH)
    target_precompile_headers(${target} REUSE_FROM ${holder})
  endif()
endfunction()
