#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "uikit/Renderer.h"
#include "uikit/UILabel.h"
#include "uikit/UIView.h"

using namespace platform;

namespace {

bool drawingModuleMapped() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("libBrookmeshDrawing.so") != std::string::npos) return true;
  }
  return false;
}

// Builds and lays out a view tree, then draws it; the drawing module must
// come in with the drawing and not before. Runs in a fresh process, since
// another test of this binary may have drawn already.
void buildThenDraw() {
  if (drawingModuleMapped()) std::exit(1);
  auto root = std::make_shared<UIView>(CGRectMake(0, 0, 80, 40));
  root->setBackgroundColor(UIColor::redColor());
  auto child = std::make_shared<UIView>(CGRectMake(10, 10, 20, 20));
  root->addSubview(child);
  root->layoutIfNeeded();
  if (drawingModuleMapped()) std::exit(2);
  cairo_surface_t* surface = Renderer::render(*root, 1);
  if (surface == nullptr) std::exit(3);
  std::exit(drawingModuleMapped() ? 0 : 4);
}

TEST(DrawingModuleTest, LoadedOnTheFirstDrawingOnly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(buildThenDraw(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
