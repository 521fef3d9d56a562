# Precompiled headers: the Qt and standard headers that nearly every file
# includes are parsed once per kind of target instead of once per file.
# Targets compiled with the same options share one (REUSE_FROM; extra
# definitions such as a library's QT_..._LIB do not touch these headers).
# ccache caches them and what is compiled with them only with the sloppiness
# set in the launcher below.
# Kept to what most files use: gcc loads the whole header for every file
# (with debug information some 200 MB for the windows' set), so a rarely used
# big header such as qcustomplot.h costs more than it saves.
option(QTA_PCH "Precompiled headers" ON)

set(QTA_PCH_CORE
    <QByteArray> <QDateTime> <QDir> <QElapsedTimer> <QFile> <QFileInfo> <QHash>
    <QJsonArray> <QJsonDocument> <QJsonObject> <QList> <QLocale> <QMap> <QObject>
    <QPointer> <QRegularExpression> <QSaveFile> <QString> <QStringList> <QTimer>
    <QVariant>
    <algorithm> <array> <cstdint> <cstring> <functional> <map> <memory> <optional>
    <string> <vector>)
set(QTA_PCH_WIDGETS ${QTA_PCH_CORE}
    <QApplication> <QCheckBox> <QCloseEvent> <QFileDialog> <QHBoxLayout> <QLabel>
    <QLineEdit> <QMdiArea> <QMdiSubWindow> <QMessageBox> <QPainter> <QPushButton>
    <QStatusBar> <QVBoxLayout> <QWidget>)
set(QTA_PCH_TEST <QProcess> <QSignalSpy> <QTemporaryDir> <QTest>)

if(QTA_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # No time stamps in the header, so that one restored from ccache is valid.
    add_compile_options("SHELL:-Xclang -fno-pch-timestamp")
endif()
if(QTA_PCH AND CCACHE_PROGRAM)
    # Without this sloppiness ccache compiles every file that uses a
    # precompiled header anew (the header's definitions and time stamps).
    set(CMAKE_CXX_COMPILER_LAUNCHER ${ENV_PROGRAM} CCACHE_DEPEND=1
        CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
        ${CCACHE_PROGRAM})
endif()

# qta_pch(TARGET HEADERS header...) gives TARGET a precompiled header of its
# own; qta_pch(TARGET REUSE OTHER) uses OTHER's, whose options must match.
function(qta_pch target)
    if(NOT QTA_PCH)
        return()
    endif()
    cmake_parse_arguments(P "" "REUSE" "HEADERS" ${ARGN})
    if(P_REUSE)
        target_precompile_headers(${target} REUSE_FROM ${P_REUSE})
    else()
        target_precompile_headers(${target} PRIVATE ${P_HEADERS})
    endif()
    # Not for the file that gathers the target's moc output: for most targets
    # (every test) it is empty, and loading the header for it alone cost
    # some 3.5 s a target, a fifth of a cold build's compiling of the tests.
    get_target_property(bindir ${target} BINARY_DIR)
    set_source_files_properties(${bindir}/${target}_autogen/mocs_compilation.cpp
        TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()
