// An MCAP file (format major version 0), written front to back in one pass:
//
//   magic, Header, the Schema and Channel records as they are added,
//   Chunks of messages (each followed by one Message Index per channel),
//   Data End (with the CRC of everything before it), the summary section
//   (Schemas, Channels, Chunk Indexes, Statistics, grouped by opcode), one
//   Summary Offset per group, Footer (with the summary's CRC), magic.
//
// Every byte reaches the sink in file order and a chunk reaches it whole, so
// a file cut short anywhere still holds, readable from its start, the
// schemas, the channels and every chunk finished before the cut. Chunks are
// built and compressed apart (Chunk, on any thread), then written in turn. Integers
// are little-endian; CRCs are CRC-32 (the zlib polynomial). Chunks are
// compressed with zstd or LZ4 frames, or stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tofkern_cli::mcap {

enum class Compression { none, zstd, lz4 };
// The name a Chunk record carries: "", "zstd" or "lz4".
const char* compression_name(Compression compression);

// One chunk's records (Message records) and their message indexes, built
// and compressed apart from the file, on any thread; a Writer then writes
// it whole.
class Chunk {
 public:
  // Times in nanoseconds; `channel` an id of the Writer that takes the chunk.
  void add_message(uint16_t channel, uint32_t sequence, uint64_t log_time, uint64_t publish_time, const uint8_t* data,
                   size_t bytes);
  bool empty() const { return records_.empty() && record_.empty(); }
  // Compresses the records and forms the Chunk record; nothing can be added
  // afterwards.
  void seal(Compression compression);

 private:
  friend class Writer;
  std::string records_;  // uncompressed, until sealed
  uint64_t start_time_ = 0, end_time_ = 0, uncompressed_size_ = 0, compressed_size_ = 0;
  Compression compression_ = Compression::none;
  // Per channel: (log time, offset in the uncompressed records).
  std::map<uint16_t, std::vector<std::pair<uint64_t, uint64_t>>> index_;
  std::string record_;  // the Chunk record, once sealed
  std::map<uint16_t, uint64_t> counts_;
};

class Writer {
 public:
  // Receives the file's bytes in order; throws to abandon the file.
  using Sink = std::function<void(const uint8_t* data, size_t bytes)>;
  struct Options {
    std::string profile;  // e.g. "ros2"
    std::string library;  // the writer's name and version, for debugging
    Compression compression = Compression::zstd;
  };

  // Writes the magic and the Header record.
  Writer(Sink sink, Options options);
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Both are written to the data section at once (outside any chunk) and
  // again to the summary. Ids count from 1.
  uint16_t add_schema(const std::string& name, const std::string& encoding, const std::string& data);
  using Metadata = std::vector<std::pair<std::string, std::string>>;
  uint16_t add_channel(uint16_t schema, const std::string& topic, const std::string& message_encoding,
                       const Metadata& metadata);

  // Writes a chunk (sealed here with the file's compression if it is not
  // yet) and its message indexes, in one piece. An empty chunk writes
  // nothing.
  void write_chunk(Chunk& chunk);
  // Writes Data End, the summary and the footer. Nothing may be added
  // afterwards.
  void finish();

  uint64_t bytes_written() const { return offset_; }

 private:
  void emit(const std::string& bytes);

  struct ChunkIndex {
    uint64_t start_time, end_time, offset, length;
    std::map<uint16_t, uint64_t> index_offsets;
    uint64_t index_length, compressed_size, uncompressed_size;
    Compression compression;
  };

  Sink sink_;
  Options options_;
  uint64_t offset_ = 0;
  uint32_t data_crc_ = 0;  // of every byte written before Data End
  bool finished_ = false;
  std::vector<std::string> schemas_, channels_;  // records as written, for the summary
  std::vector<ChunkIndex> chunks_;
  uint64_t messages_ = 0, first_time_ = 0, last_time_ = 0;
  std::map<uint16_t, uint64_t> channel_counts_;
};

}  // namespace tofkern_cli::mcap
