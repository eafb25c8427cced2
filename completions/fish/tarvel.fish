# fish completion for tarvel(1): three switches, then files and folders
# (fish offers those by default).
complete -c tarvel -s d -d 'Output debug messages'
complete -c tarvel -s h -d 'Display usage'
complete -c tarvel -s r -d 'Recursive to sub-folders'
