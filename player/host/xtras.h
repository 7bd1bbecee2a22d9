// The plug-in manager: loads xtra libraries, registers them, makes their
// objects and calls their methods.
//
// A library is learnt through its five exports: its class information
// names the class and the interfaces it offers, the class form gives the
// record size and the create and destroy procedures. Registration runs the
// xtra's Register on a registry cache; the method table it stores under
// "msgTable" gives the Lingo names, selectors and arities of its methods.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/moa/moa.h"
#include "player/host/host.h"

namespace kelvora::host {

struct XtraEntryPoints {
  DllGetClassFormProc getClassForm = nullptr;
  DllGetClassInfoProc getClassInfo = nullptr;
  DllGetInterfaceProc getInterface = nullptr;
  DllGetClassObjectProc getClassObject = nullptr;
  DllCanUnloadNowProc canUnloadNow = nullptr;
};

struct MethodInfo {
  std::string name;
  int selector;  // the line after "new object me" is selector 1
  std::vector<std::string> arguments;  // declared after `me`, e.g. "int method"
  std::string line;
};

// The methods of a registered method table, in selector order.
std::vector<MethodInfo> ParseMethodTable(const std::string& text, std::string* xtraName);

class XtraInstance;

class XtraLibrary : public std::enable_shared_from_this<XtraLibrary> {
 public:
  // Loads and registers the library at path; nullptr and a reason in
  // *error when it is no valid xtra.
  static std::shared_ptr<XtraLibrary> Open(Host& host, const std::string& path, std::string* error);
  // The same for an xtra linked into this program.
  static std::shared_ptr<XtraLibrary> FromEntryPoints(Host& host, const XtraEntryPoints& entry,
                                                      const std::string& path, std::string* error);
  ~XtraLibrary();
  XtraLibrary(const XtraLibrary&) = delete;
  XtraLibrary& operator=(const XtraLibrary&) = delete;

  const std::string& name() const { return name_; }
  const std::string& path() const { return path_; }
  const std::string& methodTable() const { return methodTable_; }
  bool safeForShockwave() const { return safeForShockwave_; }
  // What the xtra says its methods' arguments look like (its
  // "argumentShapes" entry: a line per method, its name and the shape),
  // for --warn; empty when it says nothing.
  const std::string& argumentShapes() const { return argumentShapes_; }
  const std::vector<MethodInfo>& methods() const { return methods_; }
  const MethodInfo* FindMethod(const std::string& name) const;  // case-insensitive
  const XtraEntryPoints& entry() const { return entry_; }
  const MoaClassID& classId() const { return classId_; }
  MoaUlong recordSize() const { return recordSize_; }

  // A new object: a record made by the class's create procedure, with its
  // scripting interface. nullptr and *error when creation fails.
  std::shared_ptr<XtraInstance> NewInstance(std::string* error);

  // A bare record, for tests of the class protocol: made and created,
  // with one host reference that ReleaseRecord gives back.
  MoaObject* NewRecord(MoaError* error);
  static void AddRefRecord(MoaObject* record);
  static void ReleaseRecord(MoaObject* record);

  Host& host() { return host_; }

 private:
  XtraLibrary(Host& host, std::string path) : host_(host), path_(std::move(path)) {}
  bool Learn(std::string* error);
  bool RegisterClass(std::string* error);

  Host& host_;
  std::string path_;
  void* module_ = nullptr;  // dlopen handle, when loaded from a file
  XtraEntryPoints entry_;
  MoaClassID classId_{};
  MoaUlong recordSize_ = 0;
  MoaCreateProc create_ = nullptr;
  MoaDestroyProc destroy_ = nullptr;
  std::string name_;
  std::string methodTable_;
  bool safeForShockwave_ = false;
  std::string argumentShapes_;
  std::vector<MethodInfo> methods_;
};

// One Lingo object of an xtra.
class XtraInstance : public HostObject, public std::enable_shared_from_this<XtraInstance> {
 public:
  XtraInstance(std::shared_ptr<XtraLibrary> library, MoaObject* record, IMoaMmXScript* script);
  ~XtraInstance() override;

  // Calls a method with Lingo values; missing arguments arrive as VOID.
  // *error receives what Call returned.
  Value Call(int selector, const std::vector<Value>& args, MoaError* error = nullptr);
  // By Lingo name; false when the xtra has no such method.
  bool Call(const std::string& method, const std::vector<Value>& args, Value* result, MoaError* error = nullptr);

  std::string Describe() const override;
  XtraLibrary& library() { return *library_; }
  MoaObject* record() { return record_; }

 private:
  std::shared_ptr<XtraLibrary> library_;
  MoaObject* record_;
  IMoaMmXScript* script_;
};

// Every library named *.x32 in the folders, in name order. Libraries that
// are no valid xtra are reported in *problems ("PATH: reason") and skipped.
std::vector<std::shared_ptr<XtraLibrary>> LoadXtras(Host& host, const std::vector<std::string>& folders,
                                                    std::vector<std::string>* problems);

}  // namespace kelvora::host
