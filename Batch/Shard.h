#pragma once

#include <cstddef>

#include <QString>

// One of N workers that share a list of inputs: worker K takes every N-th
// entry of the sorted list, starting with entry K. Every machine that sees
// the same list computes the same slices, and together the N slices hold
// every entry exactly once.
struct RecShard
{
    int Index = 0;
    int Count = 1;
};

// Reads "K/N" with 0 <= K < N. False with *error naming the allowed form.
bool ParseShard(const QString &text, RecShard *shard, QString *error);

// Whether the entry at this position of the sorted list belongs to the shard.
inline bool InShard(std::size_t position, const RecShard &shard)
{
    return position % static_cast<std::size_t>(shard.Count) == static_cast<std::size_t>(shard.Index);
}

// "K/N", as the report and the summary name the worker's slice.
QString ShardText(const RecShard &shard);
