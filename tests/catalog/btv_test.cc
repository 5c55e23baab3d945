// The access layer against a fake record manager behind the same entry: what each operation passes,
// which statuses it tolerates, and the state it keeps.
#include "catalog/btv.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "btrieve/bytes.h"
#include "tests/support/program_run.h"

namespace {

// A key value as callers pass one: at least as long as any key of the fake's files.
const char short_key[32] = "LIB";

// One call as the fake received it. The data length is the one going in, taken before a reply can
// overwrite it, and the key bytes are copied because the layer may reuse its buffer for the next
// call. The position block is kept only as an address to compare.
struct recorded_call {
  int operation;
  std::uint8_t* position_block;
  bool has_data;
  std::uint16_t data_length;
  std::string key;  // the first bytes of the key buffer at the time of the call
  int key_number;
};

// A record manager that answers from a script: statuses for the coming calls (0 when the script is
// empty), a Stat reply, a position, and a byte with which it fills every data buffer it is given.
class fake_record_manager : public btrieve::record_manager {
 public:
  bool here = true;
  std::deque<int> statuses;
  // With these defaults a keyed call is expected to bring a key buffer of 22 + 1 = 23 bytes.
  std::vector<std::vector<std::uint16_t>> keys = {{9}, {22}};  // segment lengths per key
  std::uint32_t position = 0x01020304;
  char fill = 'x';
  int returned_length = -1;  // when 0 or more, the data length a read returns
  std::vector<recorded_call> calls;

  bool present() const override { return here; }

  // How much of the key buffer the layer gave: the file name for Open, the scratch area for Stat,
  // else the longest key and one byte.
  std::size_t key_buffer_size(int operation, const void* key) const {
    if (operation == 0) return std::strlen(static_cast<const char*>(key)) + 1;
    if (operation == 15) return 64;
    // A key is as long as the sum of its segments: {{9}, {10, 12}} gives max(9, 22) + 1 = 23. If
    // the layer's buffer were shorter than this, recording the key would read past its end.
    std::size_t longest = 0;
    for (const auto& segments : keys) {
      std::size_t total = 0;
      for (auto length : segments) total += length;
      longest = std::max(longest, total);
    }
    return longest + 1;
  }

  int call(int operation, std::uint8_t* position_block, void* data, std::uint16_t* length,
           void* key, std::uint8_t key_length, int key_number) override {
    EXPECT_EQ(key_length, 255);
    recorded_call c{operation, position_block, data != nullptr, *length, "", key_number};
    if (key) c.key.assign(static_cast<const char*>(key), key_buffer_size(operation, key));
    calls.push_back(c);
    int status = 0;
    // One status is used up per call, whatever the operation. Opening a file makes two calls, so
    // {0, 3} lets Open through and fails Stat.
    if (!statuses.empty()) {
      status = statuses.front();
      statuses.pop_front();
    }
    // The data is filled in even when the scripted status is an error; the status 22 test relies
    // on this to tell the record's bytes from the byte the layer sets.
    auto* bytes = static_cast<std::uint8_t*>(data);
    if (operation == 15 && data) {
      std::memset(bytes, 0, *length);
      btrieve::put_u16(bytes + 4, static_cast<std::uint16_t>(keys.size()));
      // The index s runs on across keys, because the 16-byte segment entries follow one another
      // after a 16-byte header. Entry s ends at 32 + 16 * s, and one that does not fit ends the
      // call with 22 in place of the scripted status.
      int s = 0;
      for (const auto& segments : keys) {
        for (std::size_t i = 0; i < segments.size(); ++i, ++s) {
          if (16 + 16 * s + 16 > *length) return 22;
          btrieve::put_u16(bytes + 16 + 16 * s + 2, segments[i]);
          // Bit 0x10 says that the key continues in the next segment. The key {4, 5} is written as
          // 0x0110 and then 0x0100, from which the layer has to work out a length of 9.
          btrieve::put_u16(bytes + 16 + 16 * s + 4, i + 1 < segments.size() ? 0x0110 : 0x0100);
        }
      }
    } else if (operation == 22 && data) {
      btrieve::put_u32(bytes, position);
    } else if (data && operation != 23) {
      std::memset(bytes, fill, *length);
    } else if (data) {
      // For operation 23 the first four bytes of the buffer carry the wanted position in. They are
      // left as they came, so that a test can read back what the layer put there.
      std::memset(bytes + 4, fill, *length - 4);
    }
    if (data && operation != 15 && operation != 22 && returned_length >= 0) {
      *length = static_cast<std::uint16_t>(returned_length);
    }
    return status;
  }
};

class btv_layer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fatal handler journals into the current directory.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
  }
  // TearDown runs before the members are destroyed, so the process has left the scratch folder by
  // the time dir goes away.
  void TearDown() override { ASSERT_EQ(chdir(QX_BUILD_DIR), 0); }

  btv_file* open_file(const char* name = "galfilf.dat", std::uint16_t length = 1007) {
    return btv_open(btv, name, length);
  }

  // The fake is declared before btv, which holds its address, and is therefore destroyed after it.
  fake_record_manager fake;
  test_support::scratch_dir dir;
  btv_state btv{dos::host_files(), &fake};
};

TEST_F(btv_layer, open_calls_open_then_stat_and_sizes_the_key_buffer) {
  // The segments add up to 4 + 5 = 9, 7 and 3 + 3 + 3 = 9, the three key lengths expected below.
  fake.keys = {{4, 5}, {7}, {3, 3, 3}};
  btv_file* f = open_file();
  ASSERT_EQ(fake.calls.size(), 2u);
  EXPECT_EQ(fake.calls[0].operation, 0);
  EXPECT_FALSE(fake.calls[0].has_data);
  EXPECT_EQ(fake.calls[0].data_length, 1007);
  // The explicit count of 12 keeps the closing NUL in the comparison, so the terminator is checked
  // along with the name.
  EXPECT_EQ(fake.calls[0].key.substr(0, 12), std::string("galfilf.dat\0", 12));
  EXPECT_EQ(fake.calls[0].key_number, 0);
  EXPECT_EQ(fake.calls[1].operation, 15);
  EXPECT_EQ(fake.calls[1].data_length, btv_stat_size);
  EXPECT_EQ(f->key_lengths[0], 9);
  EXPECT_EQ(f->key_lengths[1], 7);
  EXPECT_EQ(f->key_lengths[2], 9);
  EXPECT_EQ(btv.current, f);
  EXPECT_EQ(btv.selection[0], f);
  EXPECT_STREQ(f->file_name, "galfilf.dat");
}

TEST_F(btv_layer, open_names_the_file_as_it_is_stored_and_keeps_the_name_asked_for) {
  dir.write("GALFILF.DAT", "");
  // This name and the next are two files only where the file system tells upper case from lower
  // case, which the test depends on.
  dir.write("galfill.dat", "");
  dir.write("Galfill.DAT", "");
  btv_file* f = open_file();
  EXPECT_EQ(fake.calls[0].key, std::string("GALFILF.DAT\0", 12));
  EXPECT_STREQ(f->file_name, "galfilf.dat");
  open_file("galfill.dat", 1018);
  // Each open makes two calls, so the Open calls of the three files are at 0, 2 and 4.
  EXPECT_EQ(fake.calls[2].key, std::string("galfill.dat\0", 12)) << "the exact name wins";
  // Two names that differ from the one asked for only in case: neither is taken, and the record
  // manager is asked for the name as given (and answers that it is not there).
  dir.write("GALFILL.DAT", "");
  std::remove((dir / "galfill.dat").c_str());
  open_file("galfill.dat", 1018);
  EXPECT_EQ(fake.calls[4].key, std::string("galfill.dat\0", 12));
}

TEST_F(btv_layer, keyed_calls_copy_exactly_the_key_length_and_remember_the_key_number) {
  fake.keys = {{9}, {10, 12}};
  open_file();
  // The NUL inside the key shows that the copy goes by length and not by string end. The 22 bytes
  // of key 1 are "LIBRARY1", the NUL, "FILENAME.ZIP" and one z.
  const char key[] = "LIBRARY1\0FILENAME.ZIPzzzzzzzz";
  // The buffer is marked over its whole 23 bytes beforehand; the # still standing after 22 copied
  // bytes proves that the copy went no further.
  std::memset(btv.current->key_buffer, '#', 23);
  EXPECT_EQ(btv_query(btv, key, 1, 55), 1);
  EXPECT_EQ(fake.calls.back().key.substr(0, 23), std::string(key, 22) + "#");
  EXPECT_EQ(fake.calls.back().key_number, 1);
  EXPECT_FALSE(fake.calls.back().has_data);
  EXPECT_EQ(btv.current->last_key, 1);

  // A negative key number takes the last one and leaves it.
  EXPECT_EQ(btv_query(btv, nullptr, -1, 56), 1);
  EXPECT_EQ(fake.calls.back().key_number, 1);
  EXPECT_EQ(btv.current->last_key, 1);

  std::vector<std::uint8_t> record(1007);
  EXPECT_EQ(btv_obtain(btv, record.data(), key, 0, 5), 1);
  EXPECT_EQ(fake.calls.back().key.substr(0, 9), std::string(key, 9));
  EXPECT_TRUE(fake.calls.back().has_data);
  EXPECT_EQ(btv.current->last_key, 0);
  // Any negative number means the last key, not just -1. The obtain before this one set it to 0,
  // so 0 is what goes out.
  EXPECT_EQ(btv_obtain(btv, nullptr, nullptr, -3, 6), 1);
  EXPECT_EQ(fake.calls.back().key_number, 0);
}

TEST_F(btv_layer, query_np_reads_into_the_files_own_buffer_along_the_last_key) {
  btv_file* f = open_file();
  // This query is here to make 1 the last key, which the call without a key number must then
  // follow.
  btv_query(btv, nullptr, 1, 62);
  // The fill changes only now, so an r in the record buffer can have come from no earlier call.
  // Operation 56 is expected to go out as 6, the read that returns data, over all 1007 bytes.
  fake.fill = 'r';
  EXPECT_EQ(btv_query_np(btv, 56), 1);
  EXPECT_EQ(fake.calls.back().operation, 6);
  EXPECT_EQ(fake.calls.back().key_number, 1);
  EXPECT_EQ(f->record_buffer[0], 'r');
  EXPECT_EQ(f->record_buffer[1006], 'r');
}

TEST_F(btv_layer, positions_go_in_and_out_little_endian) {
  open_file();
  fake.position = 0xA1B2C3D4;
  EXPECT_EQ(btv_absolute(btv), 0xA1B2C3D4u);
  EXPECT_EQ(fake.calls.back().operation, 22);
  EXPECT_EQ(fake.calls.back().data_length, 4);
  std::vector<std::uint8_t> record(1007);
  btv_get_absolute(btv, record.data(), 0x11223344, 7);
  EXPECT_EQ(fake.calls.back().operation, 23);
  // Key number 7 is beyond the two keys of the file, yet it is passed on and remembered without a
  // check against them.
  EXPECT_EQ(fake.calls.back().key_number, 7);
  EXPECT_EQ(btv.current->last_key, 7) << "stored whatever it is";
  EXPECT_EQ(btrieve::get_u32(record.data()), 0x11223344u);
}

TEST_F(btv_layer, the_data_length_the_record_manager_returns_is_kept_until_the_next_call) {
  open_file();
  std::vector<std::uint8_t> record(1007);
  btv_get_absolute(btv, record.data(), 5, 1);
  EXPECT_EQ(btv_returned_length(btv), 1007) << "left as given";
  fake.returned_length = 300;
  btv_get_absolute(btv, record.data(), 5, 1);
  EXPECT_EQ(btv_returned_length(btv), 300);
  // A returned length of 0 is a real answer and must replace the 300 before it; only -1 tells the
  // fake to leave the length alone.
  fake.returned_length = 0;
  EXPECT_EQ(btv_query_np(btv, 56), 1);
  EXPECT_EQ(btv_returned_length(btv), 0);
  EXPECT_EQ(btv_absolute(btv), fake.position);
  EXPECT_EQ(btv_returned_length(btv), 4);
}

TEST_F(btv_layer, status_22_is_success_with_a_zero_byte_at_the_end_of_the_record) {
  open_file("galfill.dat", 1018);
  std::vector<std::uint8_t> record(1018, 0);
  // The fake fills all 1018 bytes with x, so the zero at 1017 can only be the layer's. Status 22
  // is then kept as 0, unlike 4 and 9, which stay readable in btv.status.
  fake.statuses = {22};
  EXPECT_EQ(btv_obtain(btv, record.data(), short_key, 0, 5), 1);
  EXPECT_EQ(record[1016], 'x');
  EXPECT_EQ(record[1017], 0);
  fake.statuses = {22};
  btv_get_absolute(btv, record.data(), 5, 1);
  EXPECT_EQ(record[1017], 0);
  EXPECT_EQ(btv.status, 0);
}

TEST_F(btv_layer, not_found_and_end_of_file_give_0) {
  open_file();
  for (int status : {4, 9}) {
    fake.statuses = {status};
    EXPECT_EQ(btv_query(btv, nullptr, 1, 62), 0) << status;
    EXPECT_EQ(btv.status, status);
    fake.statuses = {status};
    EXPECT_EQ(btv_query_np(btv, 56), 0) << status;
    fake.statuses = {status};
    EXPECT_EQ(btv_obtain(btv, nullptr, short_key, 0, 5), 0) << status;
  }
}

struct fatal_case {
  const char* label;
  int status;
  std::function<void()> operation;
};

TEST_F(btv_layer, every_other_status_ends_the_run_naming_operation_status_and_file) {
  // Tolerance depends on the operation: 9 is an ordinary answer to a query but fatal for ABSOLUTE,
  // and 4 is fatal for GET-ABSOLUTE.
  const fatal_case cases[] = {
      {"QUERY", 2, [this] { btv_query(btv, nullptr, 1, 62); }},
      {"QUERY", 8, [this] { btv_query(btv, nullptr, 1, 62); }},
      {"QUERY-NP", 7, [this] { btv_query_np(btv, 56); }},
      {"OBTAIN", 6, [this] { btv_obtain(btv, nullptr, short_key, 0, 5); }},
      {"ABSOLUTE", 9, [this] { btv_absolute(btv); }},
      {"ABSOLUTE", 8, [this] { btv_absolute(btv); }},
      {"GET-ABSOLUTE", 43, [this] { btv_get_absolute(btv, nullptr, 1, 1); }},
      {"GET-ABSOLUTE", 4, [this] { btv_get_absolute(btv, nullptr, 1, 1); }},
  };
  open_file();
  for (const auto& c : cases) {
    // EXPECT_EXIT runs the operation in a child process, so the status is used up only there.
    // Assigning a new list in each round, not appending, drops the one still waiting in this
    // process.
    fake.statuses = {c.status};
    std::string message = std::string("BTRIEVE ") + c.label + " ERROR " + std::to_string(c.status) +
                          " ON FILE \"galfilf.dat\"";
    EXPECT_EXIT(c.operation(), ::testing::ExitedWithCode(90), message) << message;
  }
}

TEST_F(btv_layer, a_failed_open_or_stat_ends_the_run) {
  fake.statuses = {12};
  EXPECT_EXIT(open_file(), ::testing::ExitedWithCode(90),
              "BTRIEVE OPEN ERROR 12 ON FILE \"galfilf.dat\"");
  fake.statuses = {0, 3};
  EXPECT_EXIT(open_file("galfill.dat"), ::testing::ExitedWithCode(90),
              "BTRIEVE STAT ERROR 3 ON FILE \"galfill.dat\"");
}

TEST_F(btv_layer, a_file_with_more_than_24_segments_ends_the_run_without_overrunning) {
  fake.keys.assign(13, {2, 2});  // 26 segments
  EXPECT_EXIT(open_file(), ::testing::ExitedWithCode(90), "MORE KEY SEGMENTS");
  fake.keys.assign(12, {2, 2});  // exactly 24 fit
  // The exit above took place in a child process, so this one can go on and open a file with the
  // largest number of segments allowed.
  btv_file* f = open_file();
  EXPECT_EQ(f->key_lengths[11], 4);
}

TEST_F(btv_layer, close_frees_the_file_and_a_failed_close_ends_the_run) {
  btv_file* f = open_file();
  std::size_t before = fake.calls.size();
  btv_close(btv, nullptr);
  EXPECT_EQ(fake.calls.size(), before) << "closing an absent handle does nothing";
  btv_close(btv, f);
  EXPECT_EQ(fake.calls.back().operation, 1);
  EXPECT_EQ(fake.calls.back().data_length, 0);
  EXPECT_EQ(btv.current, nullptr);

  btv_file* g = open_file("galfill.dat");
  fake.statuses = {17};
  EXPECT_EXIT(btv_close(btv, g), ::testing::ExitedWithCode(90),
              "BTRIEVE CLOSE ERROR 17 ON FILE \"galfill.dat\"");
}

TEST_F(btv_layer, selections_are_remembered_ten_deep) {
  btv_file* a = open_file("galfilf.dat");
  btv_file* b = open_file("galfill.dat");
  EXPECT_EQ(btv.current, b);
  // The two opens left b in selection[0] and a behind it; restore drops the front entry and moves
  // the rest up.
  btv_restore(btv);
  EXPECT_EQ(btv.current, a) << "restore right after the two opens makes the first file current";
  btv_select(btv, b);
  fake.calls.clear();
  btv_absolute(btv);
  EXPECT_EQ(fake.calls.back().position_block, b->position_block) << "each file has its own";

  btv_reset(btv);
  btv_file* files[11];
  // These made-up addresses are only compared. Select and restore must therefore never look into
  // the file they are given.
  for (int i = 0; i < 11; ++i) files[i] = reinterpret_cast<btv_file*>(i + 1);
  // After eleven selections entry i holds files[10 - i], so files[0] has fallen off the end. The
  // restore moves each entry up by one and leaves the last in place, which is why files[1] then
  // stands at both 8 and 9.
  for (btv_file* f : files) btv_select(btv, f);
  EXPECT_EQ(btv.selection[0], files[10]);
  EXPECT_EQ(btv.selection[9], files[1]) << "the eleventh selection drops the oldest";
  btv_restore(btv);
  EXPECT_EQ(btv.current, files[9]);
  EXPECT_EQ(btv.selection[9], files[1]) << "the oldest entry is now held twice";
  EXPECT_EQ(btv.selection[8], files[1]);
  btv_reset(btv);
}

TEST_F(btv_layer, an_absent_record_manager_is_reported_once) {
  fake.here = false;
  EXPECT_EXIT(open_file(), ::testing::ExitedWithCode(90),
              "Run BTRIEVE /P:2048 first, before running this program!");
  // While that report is in progress, a further call returns 0 without reaching the record manager.
  btv.warned = true;
  btv_file file = {};
  btv.current = &file;
  // The value 77 comes from no call, so finding it again shows that the refused operation did not
  // touch the status.
  btv.status = 77;
  EXPECT_EQ(btv_absolute(btv), 0u);
  EXPECT_TRUE(fake.calls.empty());
  EXPECT_EQ(btv.status, 77);
  // The file is a local variable, so the pointer to it is cleared before it goes out of scope.
  btv.current = nullptr;
}

}  // namespace
