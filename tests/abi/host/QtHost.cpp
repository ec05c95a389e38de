// A cell controller that is a Qt program: it loads the built module with dlopen, gives each
// unit a container on its map, runs its event loop while the units beat, and unloads the
// module in the way the first argument names. It answers on standard output, one line per
// check, and ends 0 only when every check held.
//
//   QtHost <module> <cell folder> twice|deleted|shown
//     twice    UnloadMapItem twice per unit, then unload
//     deleted  delete the containers (and so the windows) first, then UnloadMapItem, unload
//     shown    unload with the windows shown and the units running
#include <zorvane/Zorvane.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

int failures = 0;

void Check(bool ok, const char* what) {
  std::printf("%s %s\n", ok ? "ok" : "FAILED", what);
  if (!ok) ++failures;
}

template <class Fn>
Fn Export(void* lib, const char* name) {
  return reinterpret_cast<Fn>(dlsym(lib, name));
}

// Runs the host's event loop for `ms` milliseconds.
void RunLoop(int ms) {
  QTimer::singleShot(ms, qApp, &QCoreApplication::quit);
  QApplication::exec();
}

const char* const kPicture = ":/zorvane/images/model240.svg";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: QtHost <module> <cell folder> twice|deleted|shown\n");
    return 2;
  }
  const std::string mode = argv[3];
  QApplication app(argc, argv);

  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    std::printf("FAILED dlopen: %s\n", dlerror());
    return 1;
  }
  auto initialize = Export<decltype(&Initialize)>(lib, "Initialize");
  auto createInstance = Export<decltype(&CreateInstance)>(lib, "CreateInstance");
  auto loadMapItem = Export<decltype(&LoadMapItem)>(lib, "LoadMapItem");
  auto unloadMapItem = Export<decltype(&UnloadMapItem)>(lib, "UnloadMapItem");
  auto getUnitImage = Export<decltype(&GetUnitImage)>(lib, "GetUnitImage");

  initialize(argv[2], argv[2], 0, 0);
  QWidget map;
  map.resize(600, 300);
  auto* first = new QWidget(&map);
  auto* second = new QWidget(&map);
  first->setGeometry(0, 0, 250, 284);
  second->setGeometry(300, 0, 250, 284);
  map.show();
  createInstance(1, 1, 0);
  createInstance(1, 2, 0);

  auto* item1 = static_cast<QWidget*>(loadMapItem(first, 1, 1));
  auto* item2 = static_cast<QWidget*>(loadMapItem(second, 1, 2));
  Check(item1 != nullptr && item1->parentWidget() == first,
        "the first item is its container's child");
  Check(item2 != nullptr && item2->parentWidget() == second,
        "the second item is its container's child");
  auto* image = static_cast<QLabel*>(getUnitImage());
  Check(image != nullptr && !image->pixmap().isNull(),
        "the unit picture is a label with a picture");
  Check(QFile::exists(kPicture), "the module's pictures are registered");

  RunLoop(1500);  // the units beat; the windows tick

  if (mode == "twice") {
    unloadMapItem(1, 1);
    unloadMapItem(1, 1);
    unloadMapItem(1, 2);
    unloadMapItem(1, 2);
    Check(first->findChildren<QWidget*>().isEmpty(), "the first container is empty");
  } else if (mode == "deleted") {
    delete first;
    delete second;
    unloadMapItem(1, 1);
    unloadMapItem(1, 2);
  }
  dlclose(lib);
  Check(!QFile::exists(kPicture), "the module's pictures are gone with it");

  // The host goes on after the module has gone.
  bool ticked = false;
  QTimer::singleShot(50, [&ticked] { ticked = true; });
  RunLoop(300);
  Check(ticked, "the host's loop runs on");
  std::printf("%s\n", failures == 0 ? "ALL OK" : "SOME FAILED");
  return failures == 0 ? 0 : 1;
}
