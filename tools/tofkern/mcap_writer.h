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
// schemas, the channels and every chunk finished before the cut. Integers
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

  // Adds a message to the chunk in progress (times in nanoseconds).
  void add_message(uint16_t channel, uint32_t sequence, uint64_t log_time, uint64_t publish_time,
                   const uint8_t* data, size_t bytes);
  // Bytes of records in the chunk in progress, uncompressed.
  size_t chunk_bytes() const { return chunk_.size(); }
  // Writes the chunk in progress, if it holds anything, and its message
  // indexes.
  void end_chunk();
  // Ends the chunk in progress and writes Data End, the summary and the
  // footer. Nothing may be added afterwards.
  void finish();

  uint64_t bytes_written() const { return offset_; }

 private:
  void emit(const std::string& bytes);

  struct ChunkIndex {
    uint64_t start_time, end_time, offset, length;
    std::map<uint16_t, uint64_t> index_offsets;
    uint64_t index_length, compressed_size, uncompressed_size;
  };

  Sink sink_;
  Options options_;
  uint64_t offset_ = 0;
  uint32_t data_crc_ = 0;  // of every byte written before Data End
  bool finished_ = false;
  std::vector<std::string> schemas_, channels_;  // records as written, for the summary
  // The chunk in progress: its records, time span and each channel's
  // (log time, offset in the records) pairs.
  std::string chunk_;
  uint64_t chunk_start_ = 0, chunk_end_ = 0;
  std::map<uint16_t, std::vector<std::pair<uint64_t, uint64_t>>> chunk_index_;
  std::vector<ChunkIndex> chunks_;
  uint64_t messages_ = 0, first_time_ = 0, last_time_ = 0;
  std::map<uint16_t, uint64_t> channel_counts_;
};

}  // namespace tofkern_cli::mcap
