#include "engine/filemodel/CompressFileSlice.h"

#include "engine/filemodel/TemporaryFileRemoval.h"

CCompressFileSlice::~CCompressFileSlice()
{
    RemoveCompressFile();
}

void CCompressFileSlice::RemoveCompressFile()
{
    RemoveTemporaryFile(GetCompressFilePath());
}
