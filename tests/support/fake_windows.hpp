// A window backend in memory: records every operation and can be told to
// fail one, so that window logic is tested without a desktop.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "window/window_ops.hpp"

namespace halvore::testing {

// Each operation passes through op() before it touches a field, so a failing call is still
// journalled but leaves the window's state unchanged. Tests read and set the public fields
// directly, which adds nothing to the journal.
class FakeWindow : public window::WindowHandle {
 public:
  // The journal is borrowed, not owned, and must outlive the window; null turns recording off.
  explicit FakeWindow(std::string label, std::vector<std::string>* journal)
      : label_(std::move(label)), journal_(journal) {}

  std::string label() const override { return label_; }
  void show() override {
    op("show");
    visible = true;
  }
  void hide() override {
    op("hide");
    visible = false;
  }
  void focus() override {
    op("focus");
    // Checked after op(), so an attempt to focus a hidden window is in the journal even though it
    // throws.
    if (!visible) throw window::WindowError("window " + label_ + " is hidden");
    focused = true;
  }
  bool is_visible() const override {
    // The query is const in the interface but has to be recorded and able to fail like the others,
    // hence the cast.
    const_cast<FakeWindow*>(this)->op("is_visible");
    return visible;
  }
  std::pair<int, int> outer_position() const override {
    const_cast<FakeWindow*>(this)->op("outer_position");
    return position;
  }
  std::pair<int, int> outer_size() const override {
    const_cast<FakeWindow*>(this)->op("outer_size");
    return size;
  }
  void set_position(int x, int y) override {
    op("set_position");
    position = {x, y};
  }
  void set_inner_size(double w, double h) override {
    op("set_inner_size");
    inner = {w, h};
  }
  void set_content_protected(bool p) override {
    op("set_content_protected");
    content_protected = p;
  }
  void set_always_on_top(bool on) override {
    op("set_always_on_top");
    on_top = on;
  }
  void set_skip_taskbar(bool skip) override {
    op("set_skip_taskbar");
    skip_taskbar = skip;
  }

  // Operations named here throw WindowError("<op> failed").
  std::set<std::string> failing;
  bool visible = false, focused = false, content_protected = false, on_top = false, skip_taskbar = false;
  std::pair<int, int> position{0, 0};
  // set_inner_size() writes only inner, so outer_size() keeps returning this value until a test
  // assigns another.
  std::pair<int, int> size{600, 100};
  std::pair<double, double> inner{0, 0};

 private:
  void op(const std::string& name) {
    // Recorded before the failure check; show() on "main" adds "main.show".
    if (journal_) journal_->push_back(label_ + "." + name);
    if (failing.count(name)) throw window::WindowError(name + " failed");
  }
  std::string label_;
  std::vector<std::string>* journal_;
};

// Owns the windows and the one journal they share, so entries from different windows and from the
// backend itself appear in call order. The windows hold a pointer to that journal, so the backend
// must stay in place while they are in use.
class FakeBackend : public window::WindowBackend {
 public:
  // The returned reference stays valid as more windows are added, because the vector holds
  // pointers. Labels are not checked for duplicates; find() returns the earliest match.
  FakeWindow& add(const std::string& label) {
    windows_.push_back(std::make_unique<FakeWindow>(label, &journal));
    return *windows_.back();
  }
  window::WindowHandle* find(const std::string& label) override {
    for (auto& w : windows_) {
      if (w->label() == label) return w.get();
    }
    return nullptr;
  }
  std::vector<window::WindowHandle*> all() override {
    std::vector<window::WindowHandle*> out;
    for (auto& w : windows_) out.push_back(w.get());
    return out;
  }
  std::optional<window::Monitor> primary_monitor() override { return monitor; }
  window::WindowHandle* create_dashboard(const std::string& route) override {
    journal.push_back("create_dashboard " + route);
    if (fail_create) throw window::WindowError("create failed");
    auto& w = add("dashboard");
    // Set directly rather than through the setter, so the journal shows no set_content_protected
    // entry for a new dashboard.
    w.content_protected = true;
    return &w;
  }
  void emit(const std::string& name, const json::Value& payload) override {
    journal.push_back("emit " + name + " " + json::dump(payload));
    if (fail_emit) throw window::WindowError("emit failed");
  }
  // The label must have been added before, since the result of find() is dereferenced unchecked.
  // The downcast holds because add() stores nothing but FakeWindow objects.
  FakeWindow& get(const std::string& label) { return *static_cast<FakeWindow*>(find(label)); }

  std::optional<window::Monitor> monitor = window::Monitor{0, 0, 1920, 1080};
  bool fail_create = false, fail_emit = false;
  std::vector<std::string> journal;

 private:
  std::vector<std::unique_ptr<FakeWindow>> windows_;
};

}  // namespace halvore::testing
