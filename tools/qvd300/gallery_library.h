// The identification library qvd300id, loaded at run time like the sensor
// library, and one open gallery of it.
#pragma once

#include <string>
#include <vector>

#include "qvd300id.h"

namespace qvdtool {

struct IdLibrary {
  decltype(&QVD300ID_Open) Open;
  decltype(&QVD300ID_Close) Close;
  decltype(&QVD300ID_SetThreads) SetThreads;
  decltype(&QVD300ID_SetPrefilter) SetPrefilter;
  decltype(&QVD300ID_Enrol) Enrol;
  decltype(&QVD300ID_RemoveSubject) RemoveSubject;
  decltype(&QVD300ID_RemoveFinger) RemoveFinger;
  decltype(&QVD300ID_Count) Count;
  decltype(&QVD300ID_GetStats) GetStats;
  decltype(&QVD300ID_List) List;
  decltype(&QVD300ID_Identify) Identify;
  decltype(&QVD300ID_EnrolBatch) EnrolBatch;
  decltype(&QVD300ID_FindDuplicates) FindDuplicates;
  decltype(&QVD300ID_ThresholdScore) ThresholdScore;
  std::string path;  // the file it was loaded from
};

// Loads libqvd300id once per process; a ToolError when it is missing.
const IdLibrary& loadIdLibrary();

enum class GalleryAccess { Create, MustExist, ReadOnly };

// QVD300ID_Open to QVD300ID_Close. Failures throw a ToolError naming the file
// and the code.
class Gallery {
 public:
  Gallery(const std::string& path, GalleryAccess access);
  ~Gallery();
  Gallery(const Gallery&) = delete;
  Gallery& operator=(const Gallery&) = delete;

  const IdLibrary& lib;
  const std::string path;
  QVD300ID_Gallery* get() const { return gallery_; }

  QVD300ID_Stats stats() const;
  std::vector<QVD300ID_Finger> fingers() const;

 private:
  QVD300ID_Gallery* gallery_ = nullptr;
};

}  // namespace qvdtool
