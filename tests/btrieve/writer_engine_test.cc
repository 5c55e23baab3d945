// The engine reads what the writer wrote: every file of the table gives back its records in
// physical order, and along every key in the order the labels of its values give (ties in the
// order the records were written), through the record-manager entry.
#include <gtest/gtest.h>

#include <filesystem>

#include "btrieve/record_manager.h"
#include "btrieve/writer.h"
#include "tests/btrieve/engine_client.h"
#include "tests/btrieve/writer_fixture.h"

namespace btrieve {
namespace {

using namespace writer_fixture;
namespace fs = std::filesystem;

constexpr int op_get_next = 6, op_get_first = 12, op_step_next = 24, op_step_first = 33;
constexpr int status_eof = 9;

class writer_engine : public ::testing::TestWithParam<file_plan> {};

TEST_P(writer_engine, reads_records_and_key_orders) {
  const file_plan& plan = GetParam();
  const file_definition def = make_definition(plan);
  const std::vector<record_bytes> records = make_records(plan, def, 0, plan.records);
  const fs::path path = fs::path(QX_BUILD_DIR) / (std::string("writer_engine_") + plan.name);
  write_error werr;
  ASSERT_TRUE(write_file(path.string(), def, records, &werr)) << werr.reason;

  engine e;
  testing::engine_client c(e);
  ASSERT_EQ(c.open(path.string(), -2), 0) << e.last_error().reason;

  std::vector<record_bytes> stepped;
  for (int s = c.call(op_step_first, 0); s == 0; s = c.call(op_step_next, 0)) {
    stepped.push_back(c.record);
    ASSERT_LE(stepped.size(), records.size());
  }
  EXPECT_EQ(stepped, records);

  for (std::size_t k = 0; k < plan.keys.size(); ++k) {
    std::vector<record_bytes> along;
    int s = c.call(op_get_first, static_cast<int>(k));
    for (; s == 0; s = c.call(op_get_next, static_cast<int>(k))) {
      along.push_back(c.record);
      ASSERT_LE(along.size(), records.size());
    }
    EXPECT_EQ(s, status_eof) << e.last_error().reason;
    std::vector<record_bytes> expected;
    for (std::size_t r : expected_order(plan, k)) expected.push_back(records[r]);
    EXPECT_EQ(along, expected) << "key " << k;
  }
  fs::remove(path);
}

INSTANTIATE_TEST_SUITE_P(plans, writer_engine, ::testing::ValuesIn(standard_plans()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace btrieve
