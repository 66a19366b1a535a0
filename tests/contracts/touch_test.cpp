// Every export, at sizes that end inside a block and at size 0, against
// buffers that end right before an inaccessible page: one byte read or written
// past its contract faults. The same call on roomy buffers with the same
// contents must give the same outputs, and the inputs must come back intact.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

#if !defined(_WIN32)
#  include <unistd.h>
#endif

#include "export_contracts.h"
#include "export_rows.h"
#include "guard_buffer.h"

using contracts::ExportRow;
using contracts::Invocation;
using contracts::Shape;
using tofkern_test::GuardBuffer;

namespace {

// A fault kills the program; say which call it was before it does.
const char* volatile g_calling = nullptr;

void say(const char* text) {
#if defined(_WIN32)
  std::fputs(text, stderr);
#else
  (void)!write(2, text, strlen(text));
#endif
}

#if defined(_WIN32)
void name_the_fault(int sig) {
  if (const char* name = g_calling) {
    say("\nfault inside the contract test of ");
    say(name);
    say("\n");
  }
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}
void install_fault_namer() { std::signal(SIGSEGV, name_the_fault); }
#else
struct sigaction g_previous_segv, g_previous_bus;
void name_the_fault(int sig) {
  if (const char* name = g_calling) {
    say("\nfault inside the contract test of ");
    say(name);
    say("\n");
  }
  sigaction(sig, sig == SIGSEGV ? &g_previous_segv : &g_previous_bus, nullptr);  // refault into the previous handler
}
void install_fault_namer() {
  struct sigaction sa {};
  sa.sa_handler = name_the_fault;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGSEGV, &sa, &g_previous_segv);
  sigaction(SIGBUS, &sa, &g_previous_bus);
}
#endif

class CallLabel {
 public:
  explicit CallLabel(const std::string& label) : label_(label) {
    static const bool installed = (install_fault_namer(), true);
    (void)installed;
    g_calling = label_.c_str();
  }
  ~CallLabel() { g_calling = nullptr; }

 private:
  std::string label_;
};

// Storage with the same address modulo 64 as a guard buffer of `bytes`, and
// room after it.
class RoomyBuffer {
 public:
  explicit RoomyBuffer(size_t bytes) : storage_(bytes + 64 + 4096) {
    const uintptr_t base = (reinterpret_cast<uintptr_t>(storage_.data()) + 63) & ~uintptr_t{63};
    data_ = reinterpret_cast<unsigned char*>(base + (64 - bytes % 64) % 64);
  }
  unsigned char* data() { return data_; }

 private:
  std::vector<unsigned char> storage_;
  unsigned char* data_;
};

// A buffer that needs an aligned start gets the bytes up to the next multiple
// of its alignment after it (none when its length is a whole multiple).
size_t with_alignment(const contracts::Buffer& b) { return (b.bytes + b.align - 1) / b.align * b.align; }

class TouchContract : public ::testing::TestWithParam<size_t> {
 protected:
  const ExportRow& row() const { return contracts::export_rows()[GetParam()]; }
};

TEST_P(TouchContract, TouchesNothingPastItsBuffers) {
  for (const Shape& shape : row().touching) {
    const Invocation inv = row().make(shape);
    const size_t n = inv.buffers.size();
    std::vector<std::unique_ptr<GuardBuffer<unsigned char>>> guarded;
    std::vector<RoomyBuffer> roomy;
    std::vector<std::vector<unsigned char>> before(n);
    std::vector<void*> gp(n), rp(n);
    for (size_t k = 0; k < n; ++k) {
      const size_t bytes = inv.buffers[k].bytes;
      guarded.push_back(std::make_unique<GuardBuffer<unsigned char>>(with_alignment(inv.buffers[k])));
      roomy.emplace_back(with_alignment(inv.buffers[k]));
      contracts::fill_buffer(inv.buffers[k], guarded[k]->data(), 1000 * k + shape.count + shape.width);
      before[k].assign(guarded[k]->data(), guarded[k]->data() + bytes);
      std::memcpy(roomy[k].data(), before[k].data(), bytes);
      gp[k] = guarded[k]->data();
      rp[k] = roomy[k].data();
    }
    {
      CallLabel label(row().name + " at " + shape.describe());
      inv.call(gp.data());
    }
    inv.call(rp.data());
    for (size_t k = 0; k < n; ++k) {
      const size_t bytes = inv.buffers[k].bytes;
      if (inv.buffers[k].output)
        EXPECT_EQ(0, std::memcmp(guarded[k]->data(), roomy[k].data(), bytes))
            << shape.describe() << ": output " << k << " differs from the call on roomy buffers";
      else
        EXPECT_EQ(0, std::memcmp(guarded[k]->data(), before[k].data(), bytes))
            << shape.describe() << ": input " << k << " was written";
    }
  }
}

TEST_P(TouchContract, WritesNothingWhenThereIsNothingToDo) {
  if (row().writing_nothing.empty()) GTEST_SKIP() << "every call of " << row().name << " writes its table";
  for (const Shape& shape : row().writing_nothing) {
    const Invocation inv = row().make(shape);
    std::vector<std::unique_ptr<GuardBuffer<unsigned char>>> guarded;
    std::vector<void*> gp;
    for (size_t k = 0; k < inv.buffers.size(); ++k) {
      guarded.push_back(std::make_unique<GuardBuffer<unsigned char>>(with_alignment(inv.buffers[k])));
      contracts::fill_buffer(inv.buffers[k], guarded[k]->data(), 77 + k);
      guarded[k]->protect_read_only();  // any write faults
      gp.push_back(guarded[k]->data());
    }
    CallLabel label(row().name + " at " + shape.describe() + " (must write nothing)");
    inv.call(gp.data());
  }
}

// The exported names, from the header's declarations.
std::set<std::string> declared_names() {
  std::ifstream header(TOFKERN_PUBLIC_HEADER);
  EXPECT_TRUE(header) << TOFKERN_PUBLIC_HEADER;
  std::stringstream text;
  text << header.rdbuf();
  const std::string source = text.str();
  const std::regex declaration(R"(TOFKERN_API void (tofkern_[a-z0-9_]+)\()");
  std::set<std::string> declared;
  for (std::sregex_iterator it(source.begin(), source.end(), declaration), end; it != end; ++it)
    declared.insert((*it)[1]);
  return declared;
}

void expect_one_for_every_declared_name(const std::multiset<std::string>& names, const char* what) {
  const std::set<std::string> declared = declared_names();
  ASSERT_FALSE(declared.empty());
  for (const std::string& name : declared) EXPECT_EQ(names.count(name), 1u) << what << ": " << name;
  for (const std::string& name : names) EXPECT_EQ(declared.count(name), 1u) << what << " without declaration: " << name;
}

// The rows cover the header: one row for every declared name, no row for a
// name the header does not declare; the same of the contract table.
TEST(ExportRows, OneRowForEveryDeclaredName) {
  std::multiset<std::string> rows;
  for (const ExportRow& row : contracts::export_rows()) rows.insert(row.name);
  expect_one_for_every_declared_name(rows, "export row");
}

TEST(ContractTable, OneRowForEveryDeclaredName) {
  std::multiset<std::string> rows;
  for (const tofkern_contract::Export& e : tofkern_contract::kExports) rows.insert(e.name);
  expect_one_for_every_declared_name(rows, "contract row");
}

// The guard pages catch a row that says less than its kernel touches; a
// _scalar row that said more (a block, an alignment) would hide a scalar form
// that reads past `count` or wants aligned data.
TEST(ContractTable, ScalarFormsTouchTheirPixelsAtAnyAlignment) {
  const std::string suffix = "_scalar";
  for (const tofkern_contract::Export& e : tofkern_contract::kExports) {
    const std::string name = e.name;
    if (name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
    EXPECT_EQ(e.block, 1u) << name;
    EXPECT_FALSE(e.streams()) << name;
    for (size_t k = 0; k < e.buffer_count; ++k)
      for (size_t plane = 0; plane < e.buffers[k].planes; ++plane)
        EXPECT_EQ(tofkern_contract::start_alignment(e.buffers[k], plane), 1u) << name << " buffer " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryExport, TouchContract, ::testing::Range<size_t>(0, contracts::export_rows().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return contracts::export_rows()[info.param].name;
                         });

}  // namespace
