#include "ui/UiRuntime.h"

#include "platform/DynLib.h"
#include "platform/UiServices.h"
#include "ui/Images.h"
#include "ui/QtUiServices.h"

#include <QApplication>
#include <QSvgRenderer>
#include <QThread>

#include <memory>
#include <vector>

// The pictures are compiled into the windows' library; a static library keeps them only when
// their registration is referenced.
static void InitImages() { Q_INIT_RESOURCE(zorvane_images); }
static void CleanUpImages() { Q_CLEANUP_RESOURCE(zorvane_images); }

// Qt's libraries are not made to be unloaded (their process-wide state, such as what their
// initialisers allocate, outlives them): once this module has brought them into a process,
// they stay when the module goes.
__attribute__((constructor)) static void KeepQtLoaded() {
  zv::KeepLibraryLoaded(reinterpret_cast<const void*>(&qVersion));
  zv::KeepLibraryLoaded(&QGuiApplication::staticMetaObject);
  zv::KeepLibraryLoaded(&QApplication::staticMetaObject);
  zv::KeepLibraryLoaded(&QSvgRenderer::staticMetaObject);
}

namespace zv::ui {

namespace {

// Everything made at the first window, freed by StopWindows. Made and freed on the GUI
// thread only; PostToGui may read the call context from other threads, hence the atomic.
struct TWindowsState {
  std::unique_ptr<TwinImages> Store;
  std::unique_ptr<TQtUiServices> Services;
  std::unique_ptr<TUiNotices> NoticesObject;
  std::vector<QPointer<QWidget>> Windows;
};
TWindowsState* state = nullptr;
std::atomic<QObject*> callContext{nullptr};

}  // namespace

bool OnGuiThread() {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  return app != nullptr && QThread::currentThread() == app->thread();
}

bool StartWindows() {
  if (state != nullptr) return OnGuiThread();
  if (!OnGuiThread()) return false;
  InitImages();
  auto fresh = std::make_unique<TWindowsState>();
  fresh->Store = std::make_unique<TwinImages>();
  fresh->Services = std::make_unique<TQtUiServices>();
  fresh->NoticesObject = std::make_unique<TUiNotices>();
  callContext = fresh->NoticesObject.get();
  SetUiServices(fresh->Services.get());
  state = fresh.release();
  return true;
}

TwinImages* Images() { return state ? state->Store.get() : nullptr; }

TUiNotices* Notices() { return state ? state->NoticesObject.get() : nullptr; }

bool PostToGui(std::function<void()> call) {
  QObject* context = callContext.load();
  if (context == nullptr) return false;
  return QMetaObject::invokeMethod(context, std::move(call), Qt::QueuedConnection);
}

void TrackWindow(QWidget* window) {
  if (state == nullptr) return;
  std::erase_if(state->Windows, [](const QPointer<QWidget>& w) { return w.isNull(); });
  state->Windows.emplace_back(window);
}

void StopWindows() {
  if (state == nullptr || !OnGuiThread()) return;  // elsewhere the windows are left as they are
  std::unique_ptr<TWindowsState> ending(state);
  state = nullptr;
  for (auto& window : ending->Windows) delete window.data();
  // Windows that deleted themselves later (a view switch) go now, while their code is here.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // Calls queued from other threads are dropped with the object that carries them.
  callContext = nullptr;
  ending->NoticesObject.reset();
  SetUiServices(nullptr);
  ending->Services.reset();
  ending->Store.reset();
  CleanUpImages();
}

}  // namespace zv::ui
